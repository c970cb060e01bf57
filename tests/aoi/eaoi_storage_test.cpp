/*
 * Checks that areas of interest (AOIs), their bounding boxes and their time stamps survive being
 * stored in an HFA file, and that failed or refused writes leave the file's earlier contents
 * alone. The fixture keeps one open file at a fixed path; a test builds an AOI, writes it, closes
 * and reopens the file, then reads it back and compares. Polygons are compared by the pixels they
 * fill, other members by their names, tables and map information. A handle that a test closes
 * itself must be replaced or set to null, because the teardown closes whatever is still held.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "aoi_testing.h"
#include "eant_vertex.h"
#include "efga_rasterise.h"
#include "egda_points.h"

namespace {

using taviron::testing::AoiTest;
using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

// Builds a one-column table with a row for each value, so {4, 8, 15} gives three rows. No buffer
// is passed in, so the values are copied into the table's own memory; the caller deletes the
// table.
Egda_BaseData *Table(std::initializer_list<int32_t> values) {
  Egda_BaseData *table = egda_BaseDataCreate(static_cast<int32_t>(values.size()), 1, EGDA_TYPE_S32, EGDA_TABLE,
                                             nullptr, nullptr);
  std::memcpy(table->data, values.begin(), values.size() * sizeof(int32_t));
  return table;
}

::testing::AssertionResult SameTable(const Egda_BaseData *a, const Egda_BaseData *b) {
  // Two missing tables count as equal, since a member may have none; one missing table is a
  // failure.
  if (!a || !b) return (a == b) ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "one table missing";
  // The shapes must agree before the bytes are compared, because the byte count is taken from the
  // first table alone.
  if (a->rows != b->rows || a->columns != b->columns || a->pixelType != b->pixelType)
    return ::testing::AssertionFailure() << "shapes differ";
  if (std::memcmp(a->origin, b->origin, static_cast<size_t>(a->count) * a->elementSize) != 0)
    return ::testing::AssertionFailure() << "values differ";
  return ::testing::AssertionSuccess();
}

// Turns a null name into printable text, since a std::string must not be built from a null
// pointer. Two null names then compare equal.
std::string Text(const char *text) { return text ? text : "(null)"; }

class AoiStorageTest : public AoiTest {
protected:
  void SetUp() override {
    AoiTest::SetUp();
    path_ = dir_ / "area.aoi";
    ErrorSlot err;
    file_ = ehfa_FileCreate(path_.c_str(), toolkit_, &err);
    // When this assertion fails the test body is skipped, but TearDown still runs, which is why it
    // checks file_ for null.
    ASSERT_NE(nullptr, file_) << Chain(err);
  }
  void TearDown() override {
    // The file was opened with the base fixture's toolkit, so it is closed before the base class
    // is torn down.
    if (file_) ehfa_FileClose(file_, nullptr);
    AoiTest::TearDown();
  }
  // Closes the file and opens it again as a reader would.
  void Reopen(const char *mode = "r+") {
    // Closing first means that what a test reads afterwards comes from the stored file and not
    // from state kept in the old handle.
    ehfa_FileClose(file_, nullptr);
    ErrorSlot err;
    file_ = ehfa_FileOpen(path_.c_str(), mode, toolkit_, &err);
    ASSERT_NE(nullptr, file_) << Chain(err);
  }

  // The mask the polygons of the member's annotation fill, 64 x 64 over map units 0 to 64.
  std::vector<uint8_t> Mask(const Eaoi_AoiObject *member) {
    // The cast holds only for an annotation member, so callers check aoitype before they ask for a
    // mask.
    const auto *info = static_cast<const Eaoi_AntAoiInfo *>(member->info);
    std::vector<uint8_t> bytes(64 * 64);
    if (!info->annotation) return bytes;
    // The matrix is laid over the vector's own bytes: drawing fills the vector directly, and it
    // stays valid after the matrix is deleted.
    Egda_BaseData *mask = egda_BaseDataCreate(64, 64, EGDA_TYPE_U8, EGDA_RASTER, bytes.data(), nullptr);
    ErrorSlot err;
    // Unit factors and zero offsets leave the map coordinates as they are.
    Eant_CoordSysConversion *identity = eant_CoordSysConversionSetValues(eant_CoordSysConversionCreate(nullptr), 1, 1,
                                                                         1, 1, 0, 0, nullptr, nullptr, nullptr);
    for (Eant_Element *e = info->annotation->elements; e; e = e->next) {
      Efga_CoordinateBlock *block = eant_GetPolygonMapVectorData(e, nullptr, identity, nullptr, &err);
      EXPECT_NE(nullptr, block) << Chain(err);
      // A block that could not be made is reported above and skipped, so the remaining elements
      // are still drawn.
      if (!block) continue;
      // bounds holds the index of the first point of each part plus a final end, so it starts at
      // 0: parts of 5 and 4 points give {0, 5, 9}.
      std::vector<int32_t> points, bounds{0};
      for (int32_t p = 0; p < block->count; ++p) {
        taviron::lower::PointView v(*block->parts[p]);
        for (int32_t j = 0; j < v.n; ++j) {
          // efga_PutPolygon takes points in eighths of a pixel with y upwards. Map point (3, 4)
          // becomes (24, 32), which is column 3 and row 63 - 4 = 59 of the mask. The cast drops
          // fractions, which costs nothing for the whole-number corners used here.
          points.push_back(static_cast<int32_t>(8 * v.X(j)));
          points.push_back(static_cast<int32_t>(8 * v.Y(j)));
        }
        bounds.push_back(static_cast<int32_t>(points.size() / 2));
      }
      // All parts of an element go into one call, so the even-odd rule applies across them and an
      // inner ring stays a hole.
      EXPECT_EQ(1, efga_PutPolygon(mask, nullptr, block->count, bounds.data(), points.data(), &err)) << Chain(err);
      efga_CoordBlockDelete(block, nullptr);
    }
    egda_BaseDataDelete(mask, nullptr);
    eant_CoordSysConversionFree(&identity);
    return bytes;
  }

  // An AOI of an annotation polygon, a vector layer and a raster layer, all in one projection.
  Eaoi_AreaOfInterest *ThreeMembers() {
    // The order of the members matters to the tests: the polygon is objects[0], the vector layer
    // objects[1] and the raster layer objects[2], stored as AOIobject_1 to AOIobject_3. The caller
    // deletes the returned area.
    ErrorSlot err;
    Eprj_MapInfo *utm = Map("UTM");
    Eaoi_AreaOfInterest *area = eaoi_AreaOfInterestCreate(EAOI_INTERSECTION, &err);
    // The ring repeats its first point to close itself, and all its corners lie between 0 and 64
    // so that Mask can show the whole shape.
    Efga_CoordinateBlock *ring = Ring({{3, 4}, {40, 9}, {30, 50}, {12, 33}, {3, 4}});
    Eaoi_AoiObject *polygon = eaoi_AoiObjectCreateFromCoordBlock(utm, nullptr, ring, &err);
    EXPECT_NE(nullptr, polygon) << Chain(err);
    Egda_BaseData *records = Table({4, 8, 15});
    // No shapefile is made for this name; the member just carries the name, the table and the map
    // information given here.
    Eaoi_AoiObject *vector =
        eaoi_VectorAoiObjectCreate("roads.shp", records, EVEC_POLYGON_LAYER, nullptr, utm, &err);
    Egda_BaseData *inclusion = Table({0, 1, 1, 0});
    // Unlike the vector member, this one is made from an image that Layer has written, and it is
    // given no map information by the caller.
    Eaoi_AoiObject *raster = eaoi_AoiObjectCreateRaster(Layer("classes.img", 5, 4).c_str(), inclusion, &err);
    EXPECT_NE(nullptr, raster) << Chain(err);
    for (Eaoi_AoiObject *member : {polygon, vector, raster}) {
      EXPECT_EQ(0, eaoi_AddAoiObject(area, member, &err)) << Chain(err);
      // The area stays usable after the caller's object is deleted, so each member is released as
      // soon as it has been added.
      eaoi_AoiObjectDelete(member, nullptr);
    }
    efga_CoordBlockDelete(ring, nullptr);
    egda_BaseDataDelete(records, nullptr);
    egda_BaseDataDelete(inclusion, nullptr);
    eprj_MapInfoFree(&utm);
    return area;
  }

  // Compares an AOI with the one read back from its stored form. The arguments are not
  // interchangeable: some checks, such as the absent bounding box, concern b alone. A failed
  // ASSERT ends this helper but not the test that called it.
  void ExpectEqual(Eaoi_AreaOfInterest *a, Eaoi_AreaOfInterest *b) {
    // The counts must match first, because the loop indexes both object arrays by the count of a.
    ASSERT_EQ(a->numobjects, b->numobjects);
    EXPECT_EQ(a->operation, b->operation);
    EXPECT_EQ(nullptr, b->boundingBox);
    for (int32_t i = 0; i < a->numobjects; ++i) {
      const Eaoi_AoiObject *x = a->objects[i], *y = b->objects[i];
      // The type decides how info is cast on both sides, so a mismatch has to stop the comparison
      // here.
      ASSERT_EQ(x->aoitype, y->aoitype) << i;
      if (x->aoitype == EAOI_ANNOTATION_OBJECT) {
        const auto *p = static_cast<const Eaoi_AntAoiInfo *>(x->info), *q = static_cast<const Eaoi_AntAoiInfo *>(y->info);
        EXPECT_EQ(Text(p->filename), Text(q->filename));
        EXPECT_TRUE(SameTable(p->table, q->table));
        ASSERT_NE(nullptr, q->annotation);
        const std::vector<uint8_t> before = Mask(x);
        EXPECT_EQ(before, Mask(y)) << "the polygon changed";
        // Two empty masks would also be equal, so the shape must really have been drawn. The ring
        // of ThreeMembers encloses 968 square units, well over the 400 pixels asked for.
        EXPECT_LT(400, std::count(before.begin(), before.end(), 1));
      } else if (x->aoitype == EAOI_VECTOR_OBJECT) {
        const auto *p = static_cast<const Eaoi_VectorAoiInfo *>(x->info);
        const auto *q = static_cast<const Eaoi_VectorAoiInfo *>(y->info);
        EXPECT_EQ(Text(p->filename), Text(q->filename));
        EXPECT_TRUE(SameTable(p->table, q->table));
        EXPECT_EQ(p->layertype, q->layertype);
        ASSERT_NE(nullptr, q->mapInfo);
        // Of the projection only the name is compared; for the raster member below it is the
        // lower-right centre instead.
        EXPECT_EQ(Text(p->mapInfo->proName.data), Text(q->mapInfo->proName.data));
        EXPECT_EQ(nullptr, q->proParameters);
      } else {
        const auto *p = static_cast<const Eaoi_RasterAoiInfo *>(x->info);
        const auto *q = static_cast<const Eaoi_RasterAoiInfo *>(y->info);
        EXPECT_EQ(Text(p->filename), Text(q->filename));
        EXPECT_TRUE(SameTable(p->table, q->table));
        ASSERT_NE(nullptr, q->mapInfo);
        EXPECT_DOUBLE_EQ(p->mapInfo->lowerRightCenter->x, q->mapInfo->lowerRightCenter->x);
        EXPECT_DOUBLE_EQ(p->mapInfo->lowerRightCenter->y, q->mapInfo->lowerRightCenter->y);
      }
    }
  }

  std::string path_;
  // Null whenever no file is open, which keeps TearDown from closing a handle twice.
  Ehfa_File *file_ = nullptr;
};

// Covers the plain round trip with the default place and name: with both arguments null the AOI
// lands in ":AOInode" at the root.
TEST_F(AoiStorageTest, AnAoiReadsBackMemberByMember) {
  ErrorSlot err;
  Eaoi_AreaOfInterest *area = ThreeMembers();
  ASSERT_EQ(3, area->numobjects);
  {
    taviron::testing::CapturedOutput out; // the normal path prints nothing
    ASSERT_EQ(0, eaoi_WriteAoiToHfaFile(file_, nullptr, nullptr, area, &err)) << Chain(err);
    ASSERT_EQ(0, eaoi_WriteAoiToHfaFile(file_, nullptr, nullptr, area, &err)) << Chain(err); // replaces it
    EXPECT_EQ("", out.Err());
    EXPECT_EQ("", out.Out());
  }
  Reopen("r");
  // Stored members are numbered from 1, so objects[2] is found under AOIobject_3.
  EXPECT_NE(nullptr, ehfa_EntryPeek(file_, EHFA_PATH_PEEK, ":AOInode:AOIobject_3:RasterAOIobject", nullptr));
  EXPECT_EQ(nullptr, ehfa_EntryPeek(file_, EHFA_PATH_PEEK, ":AOInode_pending", nullptr));
  Eaoi_AreaOfInterest *read = eaoi_ReadAoiFromHfaFile(file_, nullptr, nullptr, &err);
  ASSERT_NE(nullptr, read) << Chain(err);
  // The serial number belongs to the object in memory and is not restored, so the copy read back
  // has another one.
  EXPECT_NE(area->serialnum, read->serialnum);
  ExpectEqual(area, read);
  EXPECT_GT(eaoi_AoiGetTimeStamp(file_, ":", 0, &err), 0.0);
  eaoi_AreaOfInterestDelete(read, &err);
  eaoi_AreaOfInterestDelete(area, &err);
}

// A write that fails after its first member leaves the stored AOI as it was.
TEST_F(AoiStorageTest, AFailedWriteKeepsTheStoredAoi) {
  ErrorSlot err;
  Eaoi_AreaOfInterest *area = ThreeMembers();
  ASSERT_EQ(0, eaoi_WriteAoiToHfaFile(file_, ":", "kept", area, &err)) << Chain(err);
  Eaoi_AreaOfInterest *broken = eaoi_AreaOfInterestCopy(area, &err);
  // 99 is no known member type. Setting it on the second member lets the first be written before
  // the failure.
  broken->objects[1]->aoitype = 99;
  EXPECT_EQ(-1, eaoi_WriteAoiToHfaFile(file_, ":", "kept", broken, &err));
  EXPECT_TRUE(Reported(err, "eaoi_WriteAoiToHfaFile", 17, "Unknown AOI Object Type"));
  // The member still holds vector information, so its type is put back before the AOI is deleted
  // at the end of the test.
  broken->objects[1]->aoitype = EAOI_VECTOR_OBJECT;
  Reopen();
  Eaoi_AreaOfInterest *read = eaoi_ReadAoiFromHfaFile(file_, ":", "kept", &err);
  ASSERT_NE(nullptr, read) << Chain(err);
  ExpectEqual(area, read);
  // The failed write must also have cleared away its half-built tree.
  EXPECT_EQ(nullptr, ehfa_EntryPeek(file_, EHFA_PATH_PEEK, ":kept_pending", nullptr));

  // A null AOI removes the node.
  ASSERT_EQ(0, eaoi_WriteAoiToHfaFile(file_, ":", "kept", nullptr, &err)) << Chain(err);
  EXPECT_EQ(nullptr, ehfa_EntryPeek(file_, EHFA_PATH_PEEK, ":kept", nullptr));
  for (auto *a : {area, broken, read}) eaoi_AreaOfInterestDelete(a, &err);
}

// A file made anew over a stored AOI (ehfa_FileCreate over it) keeps the old file in place until
// something is committed to the new one: a write of an AOI into it that fails leaves readers of
// the name the old AOI, and one that succeeds puts the new file, with its AOI, in place.
TEST_F(AoiStorageTest, AFileMadeAnewKeepsTheStoredAoiUntilItsWriteCommits) {
  ErrorSlot err;
  Eaoi_AreaOfInterest *area = ThreeMembers();
  ASSERT_EQ(0, eaoi_WriteAoiToHfaFile(file_, ":", "kept", area, &err)) << Chain(err);
  ehfa_FileClose(file_, nullptr);
  file_ = ehfa_FileCreate(path_.c_str(), toolkit_, &err);
  ASSERT_NE(nullptr, file_) << Chain(err);
  // Opens its own handle by path while file_ is still open, so it sees what is in place under the
  // name and not what file_ holds uncommitted. It returns null when the open or the read fails,
  // and the caller deletes the result.
  auto stored = [&]() -> Eaoi_AreaOfInterest * { // what a reader of the name finds now
    ErrorSlot readErr;
    Ehfa_File *reader = ehfa_FileOpen(path_.c_str(), "r", toolkit_, &readErr);
    Eaoi_AreaOfInterest *read = reader ? eaoi_ReadAoiFromHfaFile(reader, ":", "kept", &readErr) : nullptr;
    ehfa_FileClose(reader, nullptr);
    return read;
  };
  Eaoi_AreaOfInterest *broken = eaoi_AreaOfInterestCopy(area, &err);
  broken->objects[1]->aoitype = 99;
  EXPECT_EQ(-1, eaoi_WriteAoiToHfaFile(file_, ":", "kept", broken, &err));
  EXPECT_TRUE(Reported(err, "eaoi_WriteAoiToHfaFile", 17, "Unknown AOI Object Type"));
  broken->objects[1]->aoitype = EAOI_VECTOR_OBJECT;
  Eaoi_AreaOfInterest *read = stored();
  ASSERT_NE(nullptr, read) << "the stored AOI is gone";
  ExpectEqual(area, read);
  eaoi_AreaOfInterestDelete(read, &err);
  // A write that succeeds is committed, the new file with it.
  Eaoi_AreaOfInterest *other = eaoi_AreaOfInterestCopy(area, &err);
  // ThreeMembers makes an intersection, so a union read back proves that the new AOI replaced the
  // old one.
  other->operation = EAOI_UNION;
  ASSERT_EQ(0, eaoi_WriteAoiToHfaFile(file_, ":", "kept", other, &err)) << Chain(err);
  read = stored();
  ASSERT_NE(nullptr, read);
  ExpectEqual(other, read);
  for (auto *a : {area, broken, other, read}) eaoi_AreaOfInterestDelete(a, &err);
}

// A write that fails takes none of the caller's own changes to the file with it: the nodes the
// caller wrote (not yet committed) before it stay, in the open file and once it is closed. The
// failed write was abandoned with everything made since the file's last commit, the caller's
// nodes included.
TEST_F(AoiStorageTest, AFailedWriteKeepsTheCallersOwnChanges) {
  ErrorSlot err;
  Eaoi_AreaOfInterest *area = ThreeMembers();
  area->objects[1]->aoitype = 99; // an unknown member: the write fails after it has begun
  // Two nested nodes are written and left uncommitted, so the test covers a child as well as its
  // parent.
  ASSERT_NE(nullptr, ehfa_EntryWrite(file_, ":", "notes", "Note", EHFA_CHILD, &err)) << Chain(err);
  ASSERT_NE(nullptr, ehfa_EntryWrite(file_, ":notes", "first", "Note", EHFA_CHILD, &err)) << Chain(err);
  EXPECT_EQ(-1, eaoi_WriteAoiToHfaFile(file_, ":", "kept", area, &err));
  EXPECT_TRUE(Reported(err, "eaoi_WriteAoiToHfaFile", 17, "Unknown AOI Object Type")) << Chain(err);
  EXPECT_NE(nullptr, ehfa_EntryPeek(file_, EHFA_PATH_PEEK, ":notes:first", nullptr));
  EXPECT_EQ(nullptr, ehfa_EntryPeek(file_, EHFA_PATH_PEEK, ":kept", nullptr));
  EXPECT_EQ(nullptr, ehfa_EntryPeek(file_, EHFA_PATH_PEEK, ":kept_pending", nullptr));
  // The first checks looked at the open file; these repeat them on what closing it has stored.
  Reopen("r");
  EXPECT_NE(nullptr, ehfa_EntryPeek(file_, EHFA_PATH_PEEK, ":notes:first", nullptr));
  EXPECT_EQ(nullptr, ehfa_EntryPeek(file_, EHFA_PATH_PEEK, ":kept", nullptr));
  area->objects[1]->aoitype = EAOI_VECTOR_OBJECT;
  eaoi_AreaOfInterestDelete(area, &err);
}

// The tree written before it takes the old node's place never takes the place of another node:
// AOIs named as the pending tree of another ("a_pending") stay as they were.
TEST_F(AoiStorageTest, AoisNamedLikeAPendingTreeAreKept) {
  ErrorSlot err;
  Eaoi_AreaOfInterest *area = ThreeMembers();
  Eaoi_AreaOfInterest *one = eaoi_AreaOfInterestCopy(area, &err);
  ASSERT_NE(nullptr, one) << Chain(err);
  // Lowering the count in the same step keeps the deleted raster member from being reached again.
  // With two members against three in area, a mix-up between the stored AOIs shows at once in
  // ExpectEqual.
  eaoi_AoiObjectDelete(one->objects[--one->numobjects], nullptr); // the first two members only
  const char *kept[] = {"a_pending", "a_pending_1"};
  for (const char *name : kept)
    ASSERT_EQ(0, eaoi_WriteAoiToHfaFile(file_, ":", name, one, &err)) << Chain(err);
  // The first pass writes "a" where no such node exists; the second replaces an existing one.
  for (int pass = 0; pass < 2; ++pass)
    ASSERT_EQ(0, eaoi_WriteAoiToHfaFile(file_, ":", "a", area, &err)) << Chain(err);
  Reopen("r");
  for (const char *name : kept) {
    Eaoi_AreaOfInterest *read = eaoi_ReadAoiFromHfaFile(file_, ":", name, &err);
    ASSERT_NE(nullptr, read) << name << Chain(err);
    ExpectEqual(one, read);
    eaoi_AreaOfInterestDelete(read, &err);
  }
  Eaoi_AreaOfInterest *read = eaoi_ReadAoiFromHfaFile(file_, ":", "a", &err);
  ASSERT_NE(nullptr, read) << Chain(err);
  ExpectEqual(area, read);
  // With "a_pending" and "a_pending_1" taken, a leftover tree could sit under the next number, so
  // that name must be absent too.
  EXPECT_EQ(nullptr, ehfa_EntryPeek(file_, EHFA_PATH_PEEK, ":a_pending_2", nullptr));
  for (auto *a : {area, one, read}) eaoi_AreaOfInterestDelete(a, &err);
}

// The map information stored with a vector or raster member that cannot be read is reported
// instead of read as none (a raster member then took its extent from its pixels).
TEST_F(AoiStorageTest, UnreadableMapInformationOfAMemberIsReported) {
  const struct {
    const char *node;
    int32_t code;
    const char *message;
  } cases[] = {{":a:AOIobject_2:VectorAOIobject:Map_Info", 15, "Cannot Read Vector AOI Object"},
               {":a:AOIobject_3:RasterAOIobject:Map_Info", 17, "Cannot Read Raster AOI Object"}};
  ErrorSlot err;
  Eaoi_AreaOfInterest *area = ThreeMembers();
  const double box[4] = {1, 2, 3, 4};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.node);
    // Writing the whole AOI again undoes the damage of the previous case: the vector member is
    // sound once more when the raster member's node is spoilt.
    ASSERT_EQ(0, eaoi_WriteAoiToHfaFile(file_, ":", "a", area, &err)) << Chain(err);
    // The node stays present but now holds a bounding box record, which separates unreadable map
    // information from none at all.
    ASSERT_NE(nullptr, ehfa_ObjectWrite(file_, c.node, nullptr, "Eaoi_BoundingBox", EHFA_OVERWRITE, box,
                                        eaoi_BoundingBoxDesignDefine(file_->dictionary, nullptr), &err))
        << Chain(err);
    EXPECT_EQ(nullptr, eaoi_ReadAoiFromHfaFile(file_, ":", "a", &err));
    EXPECT_TRUE(Reported(err, "eaoi_ReadAoiFromHfaFile", c.code, c.message)) << Chain(err);
  }
  eaoi_AreaOfInterestDelete(area, &err);
}

// An annotation member stored without an annotation reads back without one; one whose annotation
// node cannot be read is reported instead of read as a member that covers nothing.
TEST_F(AoiStorageTest, AnUnreadableAnnotationIsReported) {
  ErrorSlot err;
  Eaoi_AreaOfInterest *bare = eaoi_AreaOfInterestCreate(EAOI_UNION, &err);
  Eaoi_AoiObject *member = eaoi_AntAoiObjectCreate("none", nullptr, nullptr, &err);
  ASSERT_NE(nullptr, member) << Chain(err);
  ASSERT_EQ(0, eaoi_AddAoiObject(bare, member, &err)) << Chain(err);
  eaoi_AoiObjectDelete(member, nullptr);
  ASSERT_EQ(0, eaoi_WriteAoiToHfaFile(file_, ":", "bare", bare, &err)) << Chain(err);
  Eaoi_AreaOfInterest *read = eaoi_ReadAoiFromHfaFile(file_, ":", "bare", &err);
  ASSERT_NE(nullptr, read) << Chain(err);
  // The member itself comes back, with its annotation still null; this is the valid case that the
  // error below must not be confused with.
  EXPECT_EQ(nullptr, static_cast<Eaoi_AntAoiInfo *>(read->objects[0]->info)->annotation);
  eaoi_AreaOfInterestDelete(read, &err);

  Eaoi_AreaOfInterest *area = ThreeMembers();
  ASSERT_EQ(0, eaoi_WriteAoiToHfaFile(file_, ":", "a", area, &err)) << Chain(err);
  // The annotation's header node holds another record.
  const double box[4] = {1, 2, 3, 4};
  // Just the header node of the first member's annotation is overwritten, so the member is still
  // found and the failure lies in reading its annotation.
  ASSERT_NE(nullptr, ehfa_ObjectWrite(file_, ":a:AOIobject_1:AOIantObject:antInfo", nullptr,
                                      "Eaoi_BoundingBox", EHFA_OVERWRITE, box,
                                      eaoi_BoundingBoxDesignDefine(file_->dictionary, nullptr), &err))
      << Chain(err);
  EXPECT_EQ(nullptr, eaoi_ReadAoiFromHfaFile(file_, ":", "a", &err));
  EXPECT_TRUE(Reported(err, "eaoi_ReadAoiFromHfaFile", 12, "Cannot Read AOI Annotation Object"))
      << Chain(err);
  for (auto *a : {area, bare}) eaoi_AreaOfInterestDelete(a, &err);
}

TEST_F(AoiStorageTest, EmptyAoisAndFilesWithoutAToolkit) {
  ErrorSlot err;
  Eaoi_AreaOfInterest *empty = eaoi_AreaOfInterestCreate(EAOI_UNION, &err);
  ASSERT_EQ(0, eaoi_WriteAoiToHfaFile(file_, nullptr, nullptr, empty, &err)) << Chain(err);
  // An AOI without members can be written but not read. Its code, 3839, differs from the code 5
  // given for a node that does not exist.
  EXPECT_EQ(nullptr, eaoi_ReadAoiFromHfaFile(file_, nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err, "eaoi_ReadAoiFromHfaFile", 3839, "The specified AOI is empty"));
  EXPECT_EQ(nullptr, eaoi_ReadAoiFromHfaFile(file_, nullptr, "absent", &err));
  EXPECT_TRUE(Reported(err, "eaoi_ReadAoiFromHfaFile", 5, "Error on reading Eaoi_AreaOfInterest structure"));

  ehfa_FileClose(file_, nullptr);
  // The same file is opened without a toolkit. Reading the empty AOI now gives code 1 instead of
  // 3839, so the toolkit is checked before the node's contents.
  file_ = ehfa_FileOpen(path_.c_str(), "r+", nullptr, &err);
  ASSERT_NE(nullptr, file_) << Chain(err);
  EXPECT_EQ(-1, eaoi_WriteAoiToHfaFile(file_, nullptr, "other", empty, &err));
  EXPECT_TRUE(Reported(err, "eaoi_WriteAoiToHfaFile", 1, "Toolkit has not been initialized"));
  EXPECT_EQ(nullptr, eaoi_ReadAoiFromHfaFile(file_, nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err, "eaoi_ReadAoiFromHfaFile", 1, "Toolkit has not been initialized"));
  EXPECT_EQ(nullptr, ehfa_EntryPeek(file_, EHFA_PATH_PEEK, ":other", nullptr));
  eaoi_AreaOfInterestDelete(empty, &err);
}

TEST_F(AoiStorageTest, NodesOfOtherKindsAreNeitherReplacedNorRemoved) {
  // An AOI or a bounding box written, or an AOI removed, under the name of a node that holds
  // something else (here a raster layer of an image) must leave that node as it was.
  ErrorSlot err;
  // This call must come first, because it also creates the classes.img that is opened below.
  Eaoi_AreaOfInterest *area = ThreeMembers();
  const std::string image = dir_ / "classes.img";
  ehfa_FileClose(file_, nullptr);
  file_ = ehfa_FileOpen(image.c_str(), "r+", toolkit_, &err);
  ASSERT_NE(nullptr, file_) << Chain(err);
  EXPECT_EQ(-1, eaoi_WriteAoiToHfaFile(file_, ":", "Layer_1", area, &err));
  EXPECT_TRUE(Reported(err, "eaoi_WriteAoiToHfaFile", 21)) << Chain(err);
  // Removing reports success although the node is of another kind and stays; only writing over it
  // is an error.
  EXPECT_EQ(0, eaoi_WriteAoiToHfaFile(file_, ":", "Layer_1", nullptr, &err)) << Chain(err);
  // Nor is a bounding box written over it.
  Evec_Bbox *box = eaoi_AreaOfInterestMapBBoxCompute(area, &err);
  ASSERT_NE(nullptr, box) << Chain(err);
  EXPECT_EQ(-1, eaoi_WriteAoiBboxToHfaFile(file_, ":", "Layer_1", box, &err));
  EXPECT_TRUE(Reported(err, "eaoi_WriteAoiBboxToHfaFile", 4101)) << Chain(err);
  evec_BboxDelete(box, nullptr);
  ehfa_FileClose(file_, &err);
  // The image is opened again as a layer below, so the handle is closed first and cleared for
  // TearDown.
  file_ = nullptr;
  Eimg_Layer *layer = eimg_LayerOpen((image + "(:Layer_1)").c_str(), toolkit_, &err, 0);
  ASSERT_NE(nullptr, layer) << Chain(err);
  // The layer was made 5 columns wide, and reading that width shows that its node is intact.
  EXPECT_EQ(5, layer->width);
  eimg_LayerClose(layer, nullptr);
  eaoi_AreaOfInterestDelete(area, nullptr);
}

TEST_F(AoiStorageTest, BoundingBoxNodes) {
  ErrorSlot err;
  Evec_Bbox *box = evec_BboxCreate(nullptr);
  // Point 0 is the lower-left corner and point 1 the upper-right: here (1.5, -2) and (7, 9.25).
  taviron::lower::PointView corners(*box);
  corners.Set(0, 1.5, -2);
  corners.Set(1, 7, 9.25);
  ASSERT_EQ(0, eaoi_WriteAoiBboxToHfaFile(file_, nullptr, nullptr, box, &err)) << Chain(err);
  // The second write goes over an existing bounding box, which unlike a node of another kind may
  // be replaced.
  ASSERT_EQ(0, eaoi_WriteAoiBboxToHfaFile(file_, nullptr, nullptr, box, &err)) << Chain(err);
  // The parent node must exist already; it is not created on the way.
  EXPECT_EQ(-1, eaoi_WriteAoiBboxToHfaFile(file_, ":nowhere", nullptr, box, &err));
  EXPECT_TRUE(Reported(err, "eaoi_WriteAoiBboxToHfaFile", 4118, "Cannot seek to Bound Box Node location in AOI File"));
  ehfa_FileClose(file_, nullptr);
  file_ = nullptr;

  // Stored as the upper-left and lower-right corners.
  file_ = ehfa_FileOpen(path_.c_str(), "r", toolkit_, &err);
  double stored[4] = {};
  ASSERT_NE(nullptr, ehfa_ObjectRead(file_, ":", EAOI_BBOX_NODE, EHFA_CHILD_NAMED, stored,
                                     eaoi_BoundingBoxDesignDefine(file_->dictionary, nullptr), &err))
      << Chain(err);
  // The y values change places against the box in memory: stored are 1.5, 9.25, then 7, -2. The
  // reader further down turns them back into lower-left and upper-right.
  EXPECT_DOUBLE_EQ(1.5, stored[0]);
  EXPECT_DOUBLE_EQ(9.25, stored[1]);
  EXPECT_DOUBLE_EQ(7, stored[2]);
  EXPECT_DOUBLE_EQ(-2, stored[3]);
  ehfa_FileClose(file_, nullptr);
  file_ = nullptr;

  // Widens the path byte by byte, which is right only for an ASCII path.
  const std::u16string name(path_.begin(), path_.end());
  Evec_Bbox *read = eaoi_ReadAoiBboxFromFile(name.c_str());
  ASSERT_NE(nullptr, read);
  taviron::lower::PointView back(*read);
  EXPECT_DOUBLE_EQ(1.5, back.X(0));
  EXPECT_DOUBLE_EQ(-2, back.Y(0));
  EXPECT_DOUBLE_EQ(7, back.X(1));
  EXPECT_DOUBLE_EQ(9.25, back.Y(1));
  evec_BboxDelete(read, nullptr);
  evec_BboxDelete(box, nullptr);

  // The C++ reader throws; the C one reports.
  const std::u16string missing = u"/nonexistent/area.aoi";
  try {
    eaoi_ReadAoiBboxFromFile(missing.c_str());
    ADD_FAILURE() << "no exception";
  } catch (const EerrException &e) {
    ASSERT_NE(nullptr, e.Report());
    EXPECT_EQ(561, e.Report()->code);
    EXPECT_STREQ("eaoi_ReadAoiBboxFromFile", e.Report()->reporter);
  }
  // The second character does not fit in one byte. The name is refused with code 21, not with the
  // 561 of a file that is missing.
  const char16_t wide[] = {u'a', 0x4e00, 0};
  try {
    eaoi_ReadAoiBboxFromFile(wide);
    ADD_FAILURE() << "no exception";
  } catch (const EerrException &e) {
    EXPECT_EQ(21, e.Report()->code);
  }
  // A proper HFA file that holds no bounding box gives a third code, 26.
  ehfa_FileClose(ehfa_FileCreate((dir_ / "plain.hfa").c_str(), toolkit_, nullptr), nullptr);
  const std::string plain = dir_ / "plain.hfa";
  try {
    eaoi_ReadAoiBboxFromFile(std::u16string(plain.begin(), plain.end()).c_str());
    ADD_FAILURE() << "no exception";
  } catch (const EerrException &e) {
    EXPECT_EQ(26, e.Report()->code);
  }
  EXPECT_EQ(nullptr, eaoi_ReadAoiBboxFromHfaFile(nullptr, nullptr, nullptr, &err));
  EXPECT_TRUE(err);
}

TEST_F(AoiStorageTest, TimeStampsClimbToTheNearestAoi) {
  ErrorSlot err;
  ASSERT_NE(nullptr, ehfa_EntryWrite(file_, ":", "signature", "Sig", EHFA_CHILD, &err)) << Chain(err);
  ASSERT_NE(nullptr, ehfa_EntryWrite(file_, ":signature", "deeper", "Sig", EHFA_CHILD, &err)) << Chain(err);
  // The last argument but one asks for the search to go on through the parents. No node up to the
  // root holds an AOI yet, so the result is 0.
  EXPECT_EQ(0.0, eaoi_AoiGetTimeStamp(file_, ":signature:deeper", 1, &err));
  Eaoi_AreaOfInterest *area = eaoi_AreaOfInterestCreate(EAOI_UNION, &err);
  Eaoi_AoiObject *square = Square(0, 0, 1);
  eaoi_AddAoiObject(area, square, &err);
  ASSERT_EQ(0, eaoi_WriteAoiToHfaFile(file_, ":signature", nullptr, area, &err)) << Chain(err);
  // The AOI now sits under ":signature". Without climbing, ":signature:deeper" still has no stamp;
  // with climbing, the next call finds its parent's.
  EXPECT_EQ(0.0, eaoi_AoiGetTimeStamp(file_, ":signature:deeper", 0, &err));
  EXPECT_GT(eaoi_AoiGetTimeStamp(file_, ":signature:deeper", 1, &err), 0.0);
  EXPECT_GT(eaoi_AoiGetTimeStamp(file_, ":signature", 0, &err), 0.0);
  EXPECT_EQ(0.0, eaoi_AoiGetTimeStamp(file_, ":absent", 0, &err));
  // A path that does not exist gives 0 and leaves the error slot empty, just as a node without an
  // AOI does.
  EXPECT_FALSE(err);
  eaoi_AreaOfInterestDelete(area, &err);
  eaoi_AoiObjectDelete(square, &err);
}

// Repeats the read while memory allocations are made to fail. The AOI is written and its file
// closed beforehand, so only the read is put under test.
TEST_F(AoiStorageTest, ReadingUnderAllocationFailures) {
  ErrorSlot err;
  Eaoi_AreaOfInterest *area = ThreeMembers();
  ASSERT_EQ(0, eaoi_WriteAoiToHfaFile(file_, nullptr, nullptr, area, &err)) << Chain(err);
  eaoi_AreaOfInterestDelete(area, &err);
  ehfa_FileClose(file_, nullptr);
  file_ = nullptr;
  // Shared by the two lambdas at the end: the first stores the AOI it has read here and the second
  // deletes it.
  Eaoi_AreaOfInterest *read = nullptr;
  taviron::testing::SweepOptions options;
  // Opening and closing the file are kept out of the tested call, and finish clears file_ so that
  // TearDown does not close it again.
  options.prepare = [&] { file_ = ehfa_FileOpen(path_.c_str(), "r", toolkit_, nullptr); };
  options.finish = [&] {
    ehfa_FileClose(file_, nullptr);
    file_ = nullptr;
  };
  options.newStride = 7;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (read = eaoi_ReadAoiFromHfaFile(file_, nullptr, nullptr, e)) != nullptr; },
      [&] { eaoi_AreaOfInterestDelete(read, nullptr); }, options);
}

} // namespace
