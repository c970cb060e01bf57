// Whole-layer edits: the new extent of a layer and features rewritten under their identifiers.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "egda_points.h"
#include "taviron_testing.h"
#include "vector_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

// Corner pair that stands for a feature's geometry. Arcs hand out both corners, polygons turn them
// into a three-vertex path, and points and tics use only x0, y0.
struct Box {
  double x0, y0, x1, y1;
};

// A plug-in whose features of each class are boxes (points and tics: boxes of no size); a
// feature numbered in `deleted` is deleted, one in `failing` fails to read but still hands out
// its (stale) values.
struct Features {
  // Keyed by the layer's elementClass. Record numbers start at 1, so record n is the box at index
  // n - 1.
  std::map<int32_t, std::vector<Box>> byClass;
  // These numbers hold for every class at once: 3 in `failing` makes arc 3, point 3, tic 3 and
  // polygon 3 unreadable.
  std::vector<int32_t> deleted, failing;
  // Log of the stub calls in order; the rewrite tests compare its tail to prove what ran before
  // what.
  std::vector<std::string> calls;
  double identifier = 0;
  bool failIdentifier = false, failWrite = false, failDelete = false;
} plugin;

// The box depends on the class the layer has at the moment of the call. The extent tests never set
// that class themselves, so the call under test has to select it before it reads.
const std::vector<Box> &Of(MVS *layer) { return plugin.byClass[layer->elementClass]; }
bool In(const std::vector<int32_t> &numbers, int32_t record) {
  return std::find(numbers.begin(), numbers.end(), record) != numbers.end();
}
// Deleted features stay in the count, so a caller walking the records meets them and must skip
// them through Deleted. A class without an entry counts 0.
template <int32_t Class> int32_t Total(MVS *) { return static_cast<int32_t>(plugin.byClass[Class].size()); }
int32_t Deleted(MVS *, int32_t record, Eerr_ErrorReport **) { return In(plugin.deleted, record); }
// A read of a failing feature reports and hands out what it holds anyway.
bool Fails(int32_t record, Eerr_ErrorReport **err) {
  // A readable feature leaves *err untouched; a failing one passes the old *err along when it
  // creates its report.
  if (!In(plugin.failing, record)) return false;
  *err = eerr_CreateErrorReport("plugin", 9, EERR_FATAL, *err, "unreadable feature %d", record);
  return true;
}
// Returns a filled box even for a failing arc, so only the report tells the caller to discard it.
// The caller owns the box.
Evec_Bbox *ArcBox(MVS *layer, int32_t record, Eerr_ErrorReport **err) {
  Fails(record, err);
  const Box &b = Of(layer)[static_cast<std::size_t>(record) - 1];
  Evec_Bbox *box = evec_BboxCreate(nullptr);
  const taviron::lower::PointView view(*box);
  view.Set(0, b.x0, b.y0);
  view.Set(1, b.x1, b.y1);
  return box;
}
int32_t ReadPoint(MVS *layer, Egda_BaseData *points, int32_t record, int32_t *, int32_t *, Eerr_ErrorReport **err) {
  // Logged before the failure check, so failed reads appear too. The arc and polygon readers log
  // nothing.
  plugin.calls.push_back("read " + std::to_string(record));
  const Box &b = Of(layer)[static_cast<std::size_t>(record) - 1];
  // The coordinates are stored before the failure is decided, so a return of 0 still leaves stale
  // values in the buffer.
  taviron::lower::PointView(*points).Set(0, b.x0, b.y0);
  return Fails(record, err) ? 0 : 1;
}
// Box {0, 0, 100, 50} becomes the vertices (0,0), (100,0), (100,50), which span the whole box.
// They go into `points`, already filled when a failing record returns null.
Efga_CoordinateBlock *PolyCoords(MVS *layer, int32_t record, Egda_BaseData *points, Eerr_ErrorReport **err) {
  const Box &b = Of(layer)[static_cast<std::size_t>(record) - 1];
  evec_MatrixReallocate(points, 2, 3, nullptr);
  const taviron::lower::PointView view(*points);
  view.Set(0, b.x0, b.y0);
  view.Set(1, b.x1, b.y0);
  view.Set(2, b.x1, b.y1);
  if (Fails(record, err)) return nullptr;
  return efga_BaseCoordBlockCreate(2, 3, 1, EGDA_TYPE_F64, nullptr);
}

class LayerEditTest : public taviron::testing::LayerTest {
protected:
  void SetUp() override {
    LayerTest::SetUp();
    // The plug-in is one global shared by all tests; without this reset, features, failure
    // switches and logged calls would leak from one test into the next.
    plugin = Features{};
    functs->GetNumberArcElements = Total<EVEC_CLASS_ARC>;
    functs->GetTotalNumberArcElements = Total<EVEC_CLASS_ARC>;
    functs->GetNumberPointElements = Total<EVEC_CLASS_POINT>;
    functs->GetTotalNumberPointElements = Total<EVEC_CLASS_POINT>;
    functs->GetNumberTicElements = Total<EVEC_CLASS_TIC>;
    functs->GetTotalNumberTicElements = Total<EVEC_CLASS_TIC>;
    functs->GetNumberPolyElements = Total<EVEC_CLASS_POLYGON>;
    functs->GetTotalNumberPolyElements = Total<EVEC_CLASS_POLYGON>;
    functs->FeatureIsDeleted = Deleted;
    functs->GetBboxFromArc = ArcBox;
    functs->ReadPoint = ReadPoint;
    // Tics can share the point reader because Of picks the boxes by the layer's class.
    functs->ReadTic = ReadPoint;
    functs->GetPolyCoords = PolyCoords;
  }
};

TEST_F(LayerEditTest, ExtentCoversWhatCanBeReadWithItsMargin) {
  constexpr int32_t kArc = EVEC_CLASS_ARC, kPoint = EVEC_CLASS_POINT, kTic = EVEC_CLASS_TIC,
                    kPolygon = EVEC_CLASS_POLYGON;
  // Lies far outside the other boxes, so a feature wrongly included shows up at once in the
  // expected corners.
  const Box kFar{-500, -500, 900, 900};
  const double kNan = std::nan("");
  const struct {
    const char *what;
    std::map<int32_t, std::vector<Box>> features;
    std::vector<int32_t> deleted, failing;
    // The minimum moves out by 3% of the size, then the maximum by 3% of the size already widened:
    // x from 0 to 100 gives 0 - 3 = -3, then 100 + 0.03 * 103 = 103.09. A lone point has no size
    // and gets 1 on each side, so (5, 7) gives 4, 6, 6, 8. Tics count only when nothing else gives
    // an extent, as the case with a point beside a far tic shows.
    Box expected;
  } cases[] = {
      // Arc 3 is deleted and arc 4 cannot be read: neither widens the extent.
      {"arcs", {{kArc, {{0, 0, 40, 50}, {30, 10, 100, 20}, kFar, kFar}}}, {3}, {4}, {-3, -1.5, 103.09, 51.545}},
      {"one label point", {{kPoint, {{5, 7, 5, 7}}}}, {}, {}, {4, 6, 6, 8}},
      {"a label point that cannot be read", {{kPoint, {{5, 7, 5, 7}, kFar}}}, {}, {2}, {4, 6, 6, 8}},
      {"tics alone", {{kTic, {{1, 1, 1, 1}, {3, 5, 3, 5}}}}, {}, {}, {0.94, 0.88, 3.0618, 5.1236}},
      {"tics beside a point", {{kPoint, {{5, 7, 5, 7}}}, {kTic, {kFar}}}, {}, {}, {4, 6, 6, 8}},
      {"polygons", {{kPolygon, {{0, 0, 100, 50}, kFar}}}, {}, {2}, {-3, -1.5, 103.09, 51.545}},
      // A place with a coordinate that is no number is left out, first in the layer or later.
      {"label points, the first not a number", {{kPoint, {{kNan, 7, kNan, 7}, {5, 7, 5, 7}}}}, {}, {}, {4, 6, 6, 8}},
      {"label points, a later one not a number", {{kPoint, {{5, 7, 5, 7}, {kNan, 90, kNan, 90}}}}, {}, {}, {4, 6, 6, 8}},
      {"arcs, the first box not a number", {{kArc, {{kNan, 0, 40, 50}, {30, 10, 100, 20}}}}, {}, {},
       {27.9, 9.7, 102.163, 20.309}},
      {"polygons, the first with vertices not numbers", {{kPolygon, {{kNan, 0, 100, kNan}, {0, 0, 100, 50}}}}, {}, {},
       {-3, -1.5, 103.09, 51.545}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    plugin.byClass = c.features;
    plugin.deleted = c.deleted;
    plugin.failing = c.failing;
    ErrorSlot err;
    Evec_Bbox *box = evec_ComputeNewLayerExtent(layer, &err);
    // Fatal, since the box is dereferenced below.
    ASSERT_NE(box, nullptr);
    // Unreadable features are passed over silently: no report may remain even in the cases that
    // list some as failing.
    EXPECT_FALSE(err) << Chain(err);
    const taviron::lower::PointView view(*box);
    EXPECT_NEAR(view.X(0), c.expected.x0, 1e-9);
    EXPECT_NEAR(view.Y(0), c.expected.y0, 1e-9);
    EXPECT_NEAR(view.X(1), c.expected.x1, 1e-9);
    EXPECT_NEAR(view.Y(1), c.expected.y1, 1e-9);
    evec_BboxDelete(box, nullptr);
  }
}

// Null is the normal answer for an empty layer, for one with no readable feature and for a null
// layer, so callers must check for it.
TEST_F(LayerEditTest, ExtentOfNothingIsNullWithoutReport) {
  ErrorSlot err;
  EXPECT_EQ(evec_ComputeNewLayerExtent(layer, &err), nullptr);
  EXPECT_FALSE(err);
  plugin.byClass[EVEC_CLASS_ARC] = {{0, 0, 1, 1}};
  plugin.failing = {1}; // the only arc cannot be read
  EXPECT_EQ(evec_ComputeNewLayerExtent(layer, &err), nullptr);
  EXPECT_FALSE(err);
  EXPECT_EQ(evec_ComputeNewLayerExtent(nullptr, &err), nullptr);
}

// Rewriting: every read gives a feature; the writes answer number 20 and are recorded with their
// identifier before the deletes.
int32_t ReadArc(MVS *, Egda_BaseData *points, int32_t, int32_t record, int32_t *, int32_t *, Eerr_ErrorReport **err) {
  evec_MatrixReallocate(points, 2, 2, nullptr);
  // Only the second point is set; the rewrite tests check the count and the order of calls, not
  // the coordinates.
  taviron::lower::PointView(*points).Set(1, record, record);
  return Fails(record, err) ? 0 : 2;
}
Efga_CoordinateBlock *ReadPolygon2(MVS *, int32_t record, int32_t *, int32_t *, Eerr_ErrorReport **err) {
  if (Fails(record, err)) return nullptr;
  return efga_BaseCoordBlockCreate(2, 4, 1, EGDA_TYPE_F64, nullptr);
}
// On failure *number is left as it was, so the caller has to supply its own fallback.
void Attribute(MVS *layer, int32_t record, int32_t column, double *number, char **, Eerr_ErrorReport **err) {
  plugin.calls.push_back("column " + std::to_string(column) + " of " + std::to_string(layer->elementClass));
  if (plugin.failIdentifier) return void(*err = eerr_CreateErrorReport("plugin", 3, EERR_FATAL, *err, "no row %d", record));
  *number = plugin.identifier;
}
// The answer 20 differs from every record and identifier the tests use, so a result of 20 can only
// be the number from the write. A failed write is logged as well, and answers 0.
int32_t Written(int32_t identifier, Eerr_ErrorReport **err) {
  plugin.calls.push_back("write " + std::to_string(identifier));
  if (plugin.failWrite) *err = eerr_CreateErrorReport("plugin", 2, EERR_FATAL, *err, "disk full");
  return plugin.failWrite ? 0 : 20;
}
// Any count other than the 2 that ReadArc returned gives 0 and no log entry, which proves the
// count is carried from read to write.
int32_t WriteArc(MVS *, int32_t id, Egda_BaseData *, int32_t, int32_t count, Eerr_ErrorReport **err) {
  return count == 2 ? Written(id, err) : 0;
}
int32_t WritePoint(MVS *, int32_t id, Egda_BaseData *, Eerr_ErrorReport **err) { return Written(id, err); }
int32_t WritePolygon(MVS *, int32_t id, Efga_CoordinateBlock *, Eerr_ErrorReport **err) { return Written(id, err); }
void Delete(MVS *, int32_t record, int32_t, Eerr_ErrorReport **err) {
  plugin.calls.push_back("delete " + std::to_string(record));
  if (plugin.failDelete) *err = eerr_CreateErrorReport("plugin", 2, EERR_FATAL, *err, "locked");
}

class UpdateFeatureTest : public LayerEditTest {
protected:
  void SetUp() override {
    LayerEditTest::SetUp();
    functs->ReadArc = ReadArc;
    functs->ReadPolygon2 = ReadPolygon2;
    functs->GetAttributeByRecNum = Attribute;
    functs->WriteArc = WriteArc;
    functs->WritePoint = WritePoint;
    functs->WriteTic = WritePoint;
    functs->WritePolygon = WritePolygon;
    functs->DeleteFeatureByRecNum = Delete;
    // ReadPoint indexes these boxes, and 12 is the highest record the rewrite tests use. Arcs and
    // polygons need none, as their readers here never look at a box.
    for (int32_t c : {EVEC_CLASS_POINT, EVEC_CLASS_TIC}) plugin.byClass[c] = std::vector<Box>(12, Box{1, 2, 1, 2});
  }
};

TEST_F(UpdateFeatureTest, FeatureIsWrittenUnderItsIdentifierBeforeTheOldIsDeleted) {
  // The identifier sits in a different attribute column for each class, and the logged column
  // shows which one was asked for.
  const struct {
    int32_t elementClass, column;
  } cases[] = {{EVEC_CLASS_ARC, 6}, {EVEC_CLASS_POINT, 5}, {EVEC_CLASS_TIC, 0}, {EVEC_CLASS_POLYGON, 5}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.elementClass);
    layer->elementClass = c.elementClass;
    plugin.calls.clear();
    // The fraction is cut off, not rounded: 40.9 is written as 40.
    plugin.identifier = 40.9;
    ErrorSlot err;
    // Identifier 0 asks for the feature's present identifier to be looked up; the 7 further down
    // skips that value.
    EXPECT_EQ(evec_UpdateFeature(layer, 12, 0, &err), 20);
    EXPECT_FALSE(err) << Chain(err);
    const std::string column = "column " + std::to_string(c.column) + " of " + std::to_string(c.elementClass);
    const std::vector<std::string> expected{column, "write 40", "delete 12"};
    // Only the last three calls are compared, because points and tics log a "read 12" ahead of
    // them.
    EXPECT_EQ(std::vector<std::string>(plugin.calls.end() - 3, plugin.calls.end()), expected);
    plugin.calls.clear();
    EXPECT_EQ(evec_UpdateFeature(layer, 12, 7, &err), 20) << "a given identifier is written as it is";
    EXPECT_EQ(plugin.calls.back(), "delete 12");
    EXPECT_EQ(plugin.calls.end()[-2], "write 7");
  }
  // Nodes cannot be rewritten: the result is 0 and the plug-in is not touched.
  layer->elementClass = EVEC_CLASS_NODE;
  plugin.calls.clear();
  EXPECT_EQ(evec_UpdateFeature(layer, 12, 0, nullptr), 0);
  EXPECT_TRUE(plugin.calls.empty());
}

TEST_F(UpdateFeatureTest, FailuresStopTheRewriteWithTheirClassCodes) {
  // Within a class the write code is the read code plus 2 and the delete code plus 3: arcs 2, 4,
  // 5. Polygons share the codes of points.
  const struct {
    int32_t elementClass, readCode, writeCode, deleteCode;
    const char *read, *write;
  } cases[] = {{EVEC_CLASS_ARC, 2, 4, 5, "evec_ReadArc", "evec_WriteArc"},
               {EVEC_CLASS_POINT, 6, 8, 9, "evec_ReadPoint", "evec_WritePoint"},
               {EVEC_CLASS_TIC, 10, 12, 13, "evec_ReadTic", "evec_WriteTic"},
               {EVEC_CLASS_POLYGON, 6, 8, 9, "evec_ReadPolygon2", "evec_WritePolygon"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.elementClass);
    layer->elementClass = c.elementClass;
    ErrorSlot err;
    plugin.failing = {3};
    EXPECT_EQ(evec_UpdateFeature(layer, 3, 0, &err), 0);
    EXPECT_TRUE(Reported(err, "evec_UpdateFeature", c.readCode, (std::string("Error returned from ") + c.read).c_str()))
        << Chain(err);
    // Each stage is made to work again before the next one fails, otherwise the earlier failure
    // would end the call first.
    plugin.failing.clear();
    plugin.failWrite = true;
    plugin.calls.clear();
    EXPECT_EQ(evec_UpdateFeature(layer, 3, 0, &err), 0);
    EXPECT_TRUE(Reported(err, "evec_UpdateFeature", c.writeCode, (std::string("Error returned from ") + c.write).c_str()));
    EXPECT_NE(plugin.calls.back(), "delete 3") << "nothing is deleted before the write succeeded";
    plugin.failWrite = false;
    plugin.failDelete = true;
    // The write has already succeeded with 20 here, yet a failed delete still makes the result 0.
    EXPECT_EQ(evec_UpdateFeature(layer, 3, 0, &err), 0);
    EXPECT_TRUE(Reported(err, "evec_UpdateFeature", c.deleteCode, "Error returned from evec_DeleteFeatureByRecNum"));
    plugin.failDelete = false;
  }
}

// A failed identifier lookup does not stop the rewrite: the feature is written under 0 and the old
// one deleted.
TEST_F(UpdateFeatureTest, UnreadableIdentifierIsZeroAndOnlyTicsWarn) {
  plugin.failIdentifier = true;
  for (int32_t elementClass : {EVEC_CLASS_ARC, EVEC_CLASS_POINT, EVEC_CLASS_POLYGON, EVEC_CLASS_TIC}) {
    SCOPED_TRACE(elementClass);
    layer->elementClass = elementClass;
    ErrorSlot err;
    EXPECT_EQ(evec_UpdateFeature(layer, 4, 0, &err), 20);
    // The last entry is the delete, so the write is the one before it. Earlier classes' entries
    // may stay in the log, as only the tail is looked at.
    EXPECT_EQ(plugin.calls.end()[-2], "write 0");
    if (elementClass != EVEC_CLASS_TIC) {
      EXPECT_FALSE(err) << Chain(err);
      continue;
    }
    ASSERT_TRUE(err);
    // The plug-in reported EERR_FATAL, but the report on top is only a warning because the rewrite
    // went through.
    EXPECT_EQ(err.get()->severity, EERR_WARNING);
    // Falls between the tic codes for a failed read, 10, and a failed write, 12.
    EXPECT_EQ(err.get()->code, 11);
    EXPECT_STREQ(err.get()->message, "Error returned from evec_GetAttributeByRecNum");
  }
}

} // namespace
