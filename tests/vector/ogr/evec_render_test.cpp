// Drawing vector layers with their symbology: the incremental walk over the kinds and its time
// budget, identifier lists and selection, the renderer styles the symbology resolves, fetching
// (deleted, unreadable and empty features, the feature cache) and text elements. Layers are an
// in-memory test format (features the tests set, a clock they advance) and shapefiles written with
// OGR and opened through the registry; drawings go to a canvas that keeps its pixels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "canvas_testing.h"
#include "eant_coord.h"
#include "eant_element.h"
#include "eant_group.h"
#include "eant_vertex.h"
#include "eant_style.h"
#include "eant_stylelib.h"
#include "eant_symbol.h"
#include "egda_points.h"
#include "ellm.h"
#include "esmg.h"
#include "estr.h"
#include "evec_layer.h"
#include "evec_render.h"
#include "ogr_layer_testing.h"
#include "owned_records.h"

namespace {

using namespace taviron::testing;

bool Same(const Canvas &a, const Canvas &b) {
  return std::equal(a.pixels.begin(), a.pixels.end(), b.pixels.begin(), b.pixels.end(),
                    [](const Eevg_Color &p, const Eevg_Color &q) {
                      return p.red == q.red && p.green == q.green && p.blue == q.blue && p.opacity == q.opacity;
                    });
}

std::string Picture(const Canvas &c) {
  std::string text;
  for (int32_t y = c.height - 1; y >= 0; --y) {
    for (int32_t x = 0; x < c.width; ++x) text += c.At(x, y).opacity ? '#' : '.';
    text += '\n';
  }
  return text;
}

// ---- The in-memory test format ----

using Points = std::vector<double>; // x0, y0, x1, y1, ...

struct TestFormat {
  std::vector<Points> arcs, polygons, points;
  std::set<int32_t> deleted, unreadable, selected;
  std::vector<int32_t> reads;          // records read, in order
  int64_t clock = 0;                   // nanoseconds of the injected clock
  int64_t perRead = 0;                 // what each read costs on it
  std::vector<std::string> texts;      // text elements at (5 + 10 i, 5)

  static TestFormat &Of(MVS *layer) { return *static_cast<TestFormat *>(layer->formatData); }
  void Read(int32_t record) {
    reads.push_back(record);
    clock += perRead;
  }
};

bool Fill(Egda_BaseData *points, const Points &xy, Eerr_ErrorReport **err) {
  const int32_t n = static_cast<int32_t>(xy.size() / 2);
  if (!egda_BaseDataReallocate(points, 2, n, err)) return false;
  const taviron::lower::PointView view(*points);
  for (int32_t j = 0; j < n; ++j) view.Set(j, xy[2 * j], xy[2 * j + 1]);
  return true;
}

const Points *Feature(const std::vector<Points> &all, int32_t record) {
  return record >= 1 && record <= static_cast<int32_t>(all.size()) ? &all[record - 1] : nullptr;
}

int32_t ReadArc(MVS *layer, Egda_BaseData *points, int32_t, int32_t record, int32_t *, int32_t *, Eerr_ErrorReport **err) {
  TestFormat &f = TestFormat::Of(layer);
  f.Read(record);
  const Points *xy = Feature(f.arcs, record);
  if (!xy || f.unreadable.count(record)) {
    *err = eerr_CreateErrorReport("ReadArc", 1, 2, *err, "Unable to read arc %d", record);
    return 0;
  }
  return Fill(points, *xy, err) ? static_cast<int32_t>(xy->size() / 2) : 0;
}

Efga_CoordinateBlock *ReadArcM(MVS *layer, int32_t record, int32_t *parts, int32_t *, Eerr_ErrorReport **err) {
  TestFormat &f = TestFormat::Of(layer);
  f.Read(record);
  const Points *xy = Feature(f.arcs, record);
  *parts = 0;
  if (!xy || f.unreadable.count(record)) {
    *err = eerr_CreateErrorReport("ReadArcM", 1, 2, *err, "Unable to read arc %d", record);
    return nullptr;
  }
  Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, 1, 1, EGDA_TYPE_F64, err);
  if (block && Fill(block->parts[0], *xy, err)) *parts = 1;
  return block;
}

Efga_CoordinateBlock *GetPolyCoords(MVS *layer, int32_t record, Egda_BaseData *, Eerr_ErrorReport **err) {
  TestFormat &f = TestFormat::Of(layer);
  f.Read(record);
  const Points *xy = Feature(f.polygons, record);
  if (!xy) return nullptr;
  Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, 1, 1, EGDA_TYPE_F64, err);
  if (block && !xy->empty()) Fill(block->parts[0], *xy, err);
  if (block && xy->empty()) block->parts[0]->columns = 0;
  return block;
}

int32_t ReadPoint(MVS *layer, Egda_BaseData *points, int32_t record, int32_t *, int32_t *, Eerr_ErrorReport **err) {
  TestFormat &f = TestFormat::Of(layer);
  f.Read(record);
  const Points *xy = Feature(f.points, record);
  return xy && Fill(points, *xy, err) ? 1 : 0;
}

void GetAttributeByRecNum(MVS *, int32_t record, int32_t, double *, char **text, Eerr_ErrorReport **) {
  *text = estr_Duplicate(("label " + std::to_string(record)).c_str());
}

int32_t GetTextData(MVS *layer, int32_t index, int32_t, Eerr_ErrorReport **) {
  TestFormat &f = TestFormat::Of(layer);
  Evec_TextData *data = layer->textData;
  emsc_HeapFree(data->text);
  data->text = estr_Duplicate(f.texts[index].c_str());
  data->x = 5 + 10.0 * index;
  data->y = 5;
  data->charSize = 1;
  return 1;
}

EvecFuncts MakeTable() {
  EvecFuncts t{};
  t.LayerReset = [](MVS *, Eerr_ErrorReport **) {};
  t.GetTotalNumberArcElements = [](MVS *l) { return static_cast<int32_t>(TestFormat::Of(l).arcs.size()); };
  t.GetTotalNumberPolyElements = [](MVS *l) { return static_cast<int32_t>(TestFormat::Of(l).polygons.size()); };
  t.GetTotalNumberPointElements = [](MVS *l) { return static_cast<int32_t>(TestFormat::Of(l).points.size()); };
  t.GetNumberTextElements = [](MVS *l) { return static_cast<int32_t>(TestFormat::Of(l).texts.size()); };
  t.ReadArc = ReadArc;
  t.ReadArcM = ReadArcM;
  t.GetPolyCoords = GetPolyCoords;
  t.ReadPoint = ReadPoint;
  t.GetTextData = GetTextData;
  t.GetAttributeByRecNum = GetAttributeByRecNum;
  t.FeatureIsDeleted = [](MVS *l, int32_t record, Eerr_ErrorReport **) {
    return TestFormat::Of(l).deleted.count(record) ? 1 : 0;
  };
  t.ElementIsSelected = [](MVS *l, int32_t record) { return TestFormat::Of(l).selected.count(record) ? 1 : 0; };
  return t;
}

EvecFuncts testTable = MakeTable();

int64_t TestClock(void *user) { return static_cast<TestFormat *>(user)->clock; }

// A filled square of the colour as a symbol of the symbology's symbol library, made the label
// class's symbol; its number.
int32_t SquareSymbol(Evec_Symbology &s, Eant_CoordSysConversion *conversion, int32_t red, int32_t green,
                     int32_t blue) {
  ErrorSlot err;
  Eant_StyleLibrary *styles = s.symbolLibrary->styleLibrary;
  const int32_t fill = evec_SymbologyCreateSolidFill(styles, evec_SymbologyCreateColor(styles, red, green, blue, 1.0, &err),
                                                     1, &err);
  Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, 4, 1, EGDA_TYPE_F64, &err);
  const double square[] = {-1, -1, 1, -1, 1, 1, -1, 1};
  const taviron::lower::PointView corners(*block->parts[0]);
  for (int32_t j = 0; j < 4; ++j) corners.Set(j, square[2 * j], square[2 * j + 1]);
  Eant_Element *polygon = eant_PolygonElementSetValues(nullptr, nullptr, conversion, &err, EANT_ELEMKEY_POLYGONCOORDS,
                                                       EANT_LOCAL, block, EANT_ELEMKEY_FILLSTYLE, fill, EANT_ELEMKEY_END);
  efga_CoordBlockDelete(block, nullptr);
  Eant_Element *group = eant_GroupElementSetValues(nullptr, nullptr, conversion, &err, EANT_ELEMKEY_NAME, "square",
                                                   EANT_ELEMKEY_CHILDREN, polygon, EANT_ELEMKEY_END);
  const int32_t number = eant_SymbolDataMakeFromGroupAndAddToLibrary(s.symbolLibrary, group, "square", conversion, &err);
  eant_ElementFreeElement(&group);
  EXPECT_FALSE(err) << Chain(err);
  s.label.defaultStyle.style = number;
  return number;
}

// A layer of the test format over (0, 0) to (39, 39), with a fresh symbology showing nothing.
class Layer {
public:
  explicit Layer(TestFormat &format) {
    layer_ = evec_MVSCreate(nullptr);
    layer_->functs = &testTable;
    layer_->formatData = &format;
    layer_->textData = Evec_CreateTextData();
    layer_->symbology = evec_SymbologyCreate(nullptr);
    const taviron::lower::PointView box(*layer_->bBox);
    box.Set(0, 0, 0);
    box.Set(1, 39, 39);
  }
  ~Layer() {
    Evec_FreeTextData(std::exchange(layer_->textData, nullptr));
    evec_SymbologyDelete(std::exchange(layer_->symbology, nullptr), nullptr);
    layer_->functs = nullptr;
    evec_MVSDelete(layer_, nullptr);
  }
  Layer(const Layer &) = delete;
  Layer &operator=(const Layer &) = delete;
  MVS *operator->() const { return layer_; }
  MVS *get() const { return layer_; }

private:
  MVS *layer_;
};

// A render record drawing through the caches of the node, over the view box (-1, -1) to (40, 40);
// freed with evec_RenderDataDelete.
Evec_RenderData *CacheRenderData(Evec_CacheRequestNode *node, ErrorSlot &err) {
  Evec_RenderData *data = evec_RenderDataCreate(&err);
  if (!data) return nullptr;
  data->cacheSet = node;
  data->cacheToDrawing = exfr_XFormNew();
  data->viewBox = evec_BboxCreate(&err);
  const taviron::lower::PointView view(*data->viewBox);
  view.Set(0, -1, -1);
  view.Set(1, 40, 40);
  return data;
}

// A conversion of one point per meter, an identity transform into a drawing of one pixel per meter,
// and what drawing keeps for the process (its boxes, timers, the renderer's state) made by one
// drawing of every kind, directly and through a cache, before the heap is counted.
class Drawing {
public:
  explicit Drawing(Eint_InitToolkitData *toolkit) : toolkit_(toolkit) {
    ErrorSlot err;
    conversion = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "points", "meters", &err);
    EXPECT_NE(conversion, nullptr) << Chain(err);
    transform = exfr_XFormNew();
    TestFormat format;
    Layer warm(format);
    format.arcs = {{1, 1, 5, 5}};
    format.polygons = {{1, 1, 5, 1, 5, 5, 1}};
    format.points = {{3, 3}};
    SquareSymbol(*warm->symbology, conversion, 0, 0, 255);
    for (Evec_SymbologyFeature *c : {&warm->symbology->arc, &warm->symbology->polygon, &warm->symbology->label})
      c->displayed = EMSC_TRUE;
    Canvas canvas(8, 8);
    evec_Render(warm.get(), 0, transform, conversion, canvas.drawing, nullptr, nullptr, toolkit_, &err);
    EXPECT_FALSE(err) << Chain(err);
    Evec_CacheRequestNode *node = evec_CacheRequest(warm.get(), exfr_XFormNew());
    ThroughCache(warm.get(), node, canvas, err);
    EXPECT_FALSE(err) << Chain(err);
    evec_CacheReturn(warm.get(), node);
  }
  ~Drawing() {
    exfr_XFormFree(&transform, nullptr);
    eant_CoordSysConversionFree(&conversion);
  }
  Drawing(const Drawing &) = delete;
  Drawing &operator=(const Drawing &) = delete;

  // Steps until the layer is finished; the number of steps.
  int32_t All(MVS *layer, Evec_RenderData *data, Canvas &canvas, ErrorSlot &err) {
    int32_t steps = 1;
    while (!evec_RenderIncremental(layer, data, 0, transform, conversion, canvas.drawing, toolkit_, &err) && !err)
      ++steps;
    return steps;
  }
  // A whole drawing through the caches of the node, over the view box (-1, -1) to (40, 40).
  void ThroughCache(MVS *layer, Evec_CacheRequestNode *node, Canvas &canvas, ErrorSlot &err) {
    Evec_RenderData *data = CacheRenderData(node, err);
    ASSERT_NE(data, nullptr);
    All(layer, data, canvas, err);
    evec_RenderDataDelete(data, nullptr);
  }
  void Render(MVS *layer, Canvas &canvas, ErrorSlot &err) {
    evec_Render(layer, 0, transform, conversion, canvas.drawing, nullptr, nullptr, toolkit_, &err);
  }

  Eant_CoordSysConversion *conversion = nullptr;
  _exfr_XForm *transform = nullptr;

private:
  Eint_InitToolkitData *toolkit_;
};

class RenderTest : public taviron::testing::SymbologyTest {
protected:
  void SetUp() override {
    SymbologyTest::SetUp();
    drawing_ = std::make_unique<Drawing>(toolkit_);
    conversion = drawing_->conversion;
    transform = drawing_->transform;
    live_ = emsc_TestLiveBlocks();
  }
  void TearDown() override {
    etim_TestSetClock(nullptr, nullptr);
    SymbologyTest::TearDown();
    drawing_.reset();
  }
  int32_t DrawAll(MVS *layer, Evec_RenderData *data, Canvas &canvas, ErrorSlot &err) {
    return drawing_->All(layer, data, canvas, err);
  }
  void DrawThroughCache(MVS *layer, Evec_CacheRequestNode *node, Canvas &canvas, ErrorSlot &err) {
    drawing_->ThroughCache(layer, node, canvas, err);
  }

  // Horizontal arcs y = 2 i + 3 from x = 5 to 30, one per record.
  void Arcs(int32_t count) {
    for (int32_t i = 0; i < count; ++i) format.arcs.push_back({5, 2.0 * i + 3, 30, 2.0 * i + 3});
  }

  std::unique_ptr<Drawing> drawing_;
  TestFormat format;
  Eant_CoordSysConversion *conversion = nullptr;
  _exfr_XForm *transform = nullptr;
};

// Layers drawn on two threads at once: each thread's arc is boxed and tested against its own
// layer's window (the second layer lies 1e7 away: a box of the one taken for the other misses).
TEST_F(RenderTest, ArcsFetchedForDrawingOnTwoThreadsAtOnceAreTestedInTheirOwnWindow) {
  TestFormat formats[2];
  for (TestFormat &f : formats) f.arcs.push_back({5, 3, 30, 3});
  int missed[2] = {0, 0};
  const auto work = [&](int t) {
    Layer layer(formats[t]);
    const double shift = t ? 1e7 : 0;
    ErrorSlot err;
    taviron::lower::XFormPtr move(exfr_XFormTranslate(nullptr, shift, shift, &err));
    taviron::lower::MatrixPtr window(evec_MatrixCreate(2, 2, &err));
    taviron::lower::MatrixPtr points(evec_MatrixCreate(2, 16, &err));
    ASSERT_TRUE(move && window && points) << Chain(err);
    const taviron::lower::PointView corners(*window);
    corners.Set(0, shift - 1, shift - 1);
    corners.Set(1, shift + 40, shift + 40);
    evec_SetClipWindow(layer.get(), window.get(), &err);
    ASSERT_FALSE(err) << Chain(err);
    for (int k = 0; k < 3000; ++k)
      if (evec_GetArcForRendering(layer.get(), 1, nullptr, points.get(), move.get(), &err) != 1) ++missed[t];
    EXPECT_FALSE(err) << Chain(err);
  };
  // (Each thread's scratch boxes go with it.)
  std::thread first(work, 0), second(work, 1);
  first.join();
  second.join();
  EXPECT_EQ(missed[0], 0);
  EXPECT_EQ(missed[1], 0);
}

TEST_F(RenderTest, AnArcLayerStepsThroughTheStatesAndGivesTheMapTransformBack) {
  Layer layer(format);
  Arcs(3);
  layer->symbology->arc.displayed = EMSC_TRUE;
  Canvas canvas(40, 40);
  _exfr_XForm *callers = exfr_XFormNew();
  conversion->mapTransform = callers;
  ErrorSlot err;
  Evec_RenderData *data = evec_RenderDataCreate(&err);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(1, data->drawAll);
  const auto step = [&] {
    const int32_t result = evec_RenderIncremental(layer.get(), data, 0, transform, conversion, canvas.drawing,
                                                  toolkit_, &err);
    EXPECT_EQ(callers, conversion->mapTransform) << "the caller's map transform is back";
    return result;
  };
  EXPECT_EQ(0, step()) << Chain(err);
  EXPECT_EQ(EVEC_RENDER_POLYGONS, data->what) << "the first call only prepares";
  EXPECT_TRUE(format.reads.empty());
  EXPECT_EQ(0, step()) << Chain(err);
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), format.reads) << "polygons passed over, the arcs drawn";
  EXPECT_EQ(EVEC_RENDER_NODES, data->what);
  EXPECT_GT(canvas.Painted(), 0);
  EXPECT_EQ(1, step()) << "every further kind passed over up to the end";
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(3, data->featuresDone);
  // A state the walk does not know, and a failing start, also give the transform back.
  data->what = 9;
  EXPECT_EQ(1, step());
  EXPECT_TRUE(Reported(err, "evec_RenderIncremental", 14, "Invalid renderData what option"));
  layer->functs = nullptr;
  data->what = EVEC_RENDER_START;
  EXPECT_EQ(1, step());
  EXPECT_TRUE(Reported(err, "evec_RenderIncremental", 4, "Error returned from evec_LayerReset"));
  layer->functs = &testTable;
  evec_RenderDataDelete(data, &err);
  conversion->mapTransform = nullptr;
  exfr_XFormFree(&callers, nullptr);
}

TEST_F(RenderTest, TheClockBudgetSplitsTheArcsOverCallsAndDrawsEachOnce) {
  Layer layer(format);
  Arcs(15);
  layer->symbology->arc.displayed = EMSC_TRUE;
  format.perRead = 50'000'000; // 0.05 s per feature
  etim_TestSetClock(TestClock, &format);
  Canvas canvas(40, 40);
  ErrorSlot err;
  Evec_RenderData *data = evec_RenderDataCreate(&err);
  data->checkInterval = 1; // a look at the clock after every second feature
  std::vector<std::size_t> perCall;
  while (!evec_RenderIncremental(layer.get(), data, 0, transform, conversion, canvas.drawing, toolkit_, &err) && !err) {
    if (!format.reads.empty() && (perCall.empty() || format.reads.size() != perCall.back()))
      perCall.push_back(format.reads.size());
    if (data->what == EVEC_RENDER_ARCS) {
      EXPECT_EQ(static_cast<int32_t>(format.reads.size()) + 1, data->nextRecord);
    }
  }
  ASSERT_FALSE(err) << Chain(err);
  // Readings at 0.05, 0.15, 0.25 s: the third finds the budget used, after the sixth arc.
  EXPECT_EQ((std::vector<std::size_t>{6, 12, 15}), perCall);
  std::vector<int32_t> all(15);
  for (int32_t i = 0; i < 15; ++i) all[i] = i + 1;
  EXPECT_EQ(all, format.reads) << "every arc drawn exactly once";
  evec_RenderDataDelete(data, &err);
}

// A drawing stopped by the caller's flag and taken up again once the flag is cleared draws every arc
// exactly once, directly and through a feature cache, however many calls found the flag set.
TEST_F(RenderTest, ADrawingStoppedAndTakenUpAgainDrawsEachArcOnce) {
  struct Case {
    bool cached;
    int32_t stoppedCalls;
  };
  for (const Case c : {Case{false, 1}, Case{true, 1}, Case{true, 3}}) {
    SCOPED_TRACE(testing::Message() << "cached " << c.cached << ", stopped calls " << c.stoppedCalls);
    format.arcs.clear();
    format.reads.clear();
    format.clock = 0;
    Layer layer(format);
    Arcs(15);
    layer->symbology->arc.displayed = EMSC_TRUE;
    format.perRead = 50'000'000; // 0.05 s per feature
    etim_TestSetClock(TestClock, &format);
    Canvas canvas(40, 40);
    ErrorSlot err;
    Evec_CacheRequestNode *node = c.cached ? evec_CacheRequest(layer.get(), exfr_XFormNew()) : nullptr;
    if (c.cached) {
      ASSERT_NE(node, nullptr);
    }
    Evec_RenderData *data = c.cached ? CacheRenderData(node, err) : evec_RenderDataCreate(&err);
    ASSERT_NE(data, nullptr);
    data->checkInterval = 1;
    int32_t stopped = 0;
    for (int32_t guard = 0; guard < 100; ++guard) {
      // The flag is set once the arcs have begun (after the first call that the budget ends).
      if (data->what == EVEC_RENDER_ARCS && !format.reads.empty() && stopped < c.stoppedCalls) {
        data->stop = 1;
        ++stopped;
      } else {
        data->stop = 0;
      }
      const int32_t finished =
          evec_RenderIncremental(layer.get(), data, 0, transform, conversion, canvas.drawing, toolkit_, &err);
      ASSERT_FALSE(err) << Chain(err);
      if (data->stop == 1) {
        EXPECT_EQ(finished, 0);
      }
      if (finished) break;
    }
    EXPECT_EQ(stopped, c.stoppedCalls);
    std::vector<int32_t> all(15);
    for (int32_t i = 0; i < 15; ++i) all[i] = i + 1;
    EXPECT_EQ(all, format.reads) << "every arc drawn exactly once";
    evec_RenderDataDelete(data, &err);
    if (node) {
      EXPECT_EQ(1, evec_CacheReturn(layer.get(), node));
    }
  }
}

// A render record taken up again from the start (reset, state 0) after a drawing through a
// feature cache draws the layer again, as a fresh record does, for each kind drawn through the
// cache's queries.
TEST_F(RenderTest, ARenderRecordUsedAgainDrawsTheLayerAgainThroughTheCache) {
  enum Kind { kArcs, kPolygons, kPoints };
  for (const Kind kind : {kArcs, kPolygons, kPoints}) {
    SCOPED_TRACE(kind);
    format.arcs.clear();
    format.polygons.clear();
    format.points.clear();
    Layer layer(format);
    Evec_Symbology &s = *layer->symbology;
    if (kind == kArcs) {
      Arcs(3);
      s.arc.displayed = EMSC_TRUE;
    } else if (kind == kPolygons) {
      format.polygons = {{4, 4, 20, 4, 20, 20, 4}};
      s.polygon.displayed = EMSC_TRUE;
    } else {
      format.points = {{10, 10}, {25, 25}};
      SquareSymbol(s, conversion, 0, 0, 255);
      s.label.displayed = EMSC_TRUE;
    }
    Evec_CacheRequestNode *node = evec_CacheRequest(layer.get(), exfr_XFormNew());
    ASSERT_NE(node, nullptr);
    ErrorSlot err;
    Evec_RenderData *data = CacheRenderData(node, err);
    ASSERT_NE(data, nullptr);
    Canvas first(40, 40), again(40, 40);
    DrawAll(layer.get(), data, first, err);
    ASSERT_FALSE(err) << Chain(err);
    evec_RenderDataReset(data);
    data->what = EVEC_RENDER_START;
    DrawAll(layer.get(), data, again, err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_NE(Picture(first), Picture(Canvas(40, 40)));
    EXPECT_EQ(Picture(first), Picture(again));
    evec_RenderDataDelete(data, nullptr);
    EXPECT_EQ(1, evec_CacheReturn(layer.get(), node));
  }
}

TEST_F(RenderTest, IdentifierListsLimitTheDrawingToTheListedArcs) {
  Layer layer(format);
  Arcs(10);
  format.polygons = {{10, 10, 20, 10, 20, 20}};
  Evec_Symbology &s = *layer->symbology;
  s.arc.displayed = s.polygon.displayed = s.bBox.displayed = EMSC_TRUE;
  auto *list = static_cast<int32_t *>(emsc_HeapMalloc(2 * sizeof(int32_t)));
  list[0] = 3;
  list[1] = 9;
  layer->arc_id_list = list;
  layer->arc_id_count = 2;
  Canvas canvas(40, 40);
  ErrorSlot err;
  evec_Render(layer.get(), 0, transform, conversion, canvas.drawing, nullptr, nullptr, toolkit_, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ((std::vector<int32_t>{3, 9}), format.reads) << "no polygon read, two arcs";
  EXPECT_FALSE(canvas.At(5, 3 + 2 * 1).opacity) << "arc 2 is not listed";
  EXPECT_TRUE(canvas.At(15, 3 + 2 * 2).opacity) << "arc 3";
  EXPECT_FALSE(canvas.At(0, 20).opacity) << "the extent is drawn only when everything is";
  // Without the lists in use every arc and the extent are drawn.
  layer->useIdLists = 0;
  format.reads.clear();
  evec_Render(layer.get(), 0, transform, conversion, canvas.drawing, nullptr, nullptr, toolkit_, &err);
  EXPECT_EQ(11u, format.reads.size()) << Chain(err);
  EXPECT_TRUE(canvas.At(0, 20).opacity);
}

TEST_F(RenderTest, OnlySelectedArcsAreDrawnInTheSelectColour) {
  Layer layer(format);
  Arcs(3);
  Evec_Symbology &s = *layer->symbology;
  s.arc.displayed = EMSC_TRUE;
  ErrorSlot err;
  s.selectColor = evec_SymbologyCreateColor(s.styleLibrary, 255, 255, 0, 1.0, &err);
  format.selected = {2};
  evec_SetDisplayOnlySelectedFlag(layer.get(), 1);
  Canvas canvas(40, 40);
  evec_Render(layer.get(), 0, transform, conversion, canvas.drawing, nullptr, nullptr, toolkit_, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ((std::vector<int32_t>{2}), format.reads);
  const Eevg_Color &c = canvas.At(15, 5);
  EXPECT_EQ((std::vector<int32_t>{255, 255, 0}), (std::vector<int32_t>{c.red, c.green, c.blue}));
}

TEST_F(RenderTest, ArcStylesAreBuiltOncePerEntryAndSelectionState) {
  Layer layer(format);
  Arcs(3);
  Evec_Symbology &s = *layer->symbology;
  ErrorSlot err;
  s.selectColor = evec_SymbologyCreateColor(s.styleLibrary, 0, 255, 0, 1.0, &err);
  format.selected = {3};
  Eevg_LineStyle *first = evec_SymbologyGetArcLineStyle(layer.get(), 1, conversion, toolkit_, &err);
  ASSERT_NE(first, nullptr) << Chain(err);
  EXPECT_EQ(first, evec_SymbologyGetArcLineStyle(layer.get(), 2, conversion, toolkit_, &err));
  Eevg_LineStyle *selected = evec_SymbologyGetArcLineStyle(layer.get(), 3, conversion, toolkit_, &err);
  ASSERT_NE(selected, nullptr) << Chain(err);
  EXPECT_NE(first, selected);
  ASSERT_EQ(1, selected->composition.count);
  EXPECT_EQ(255, selected->composition.data[0].color->green);
  EXPECT_EQ(0, selected->composition.data[0].color->red);
  EXPECT_EQ(first->composition.data[0].width, selected->composition.data[0].width);
  evec_SymbologyStyleDataDelete(layer->symbology, &err);
}

TEST_F(RenderTest, ASelectedPolygonWithoutFillOrOutlineIsAnInvalidFillStyle) {
  Layer layer(format);
  format.polygons = {{1, 1, 5, 1, 5, 5}};
  Evec_Symbology &s = *layer->symbology;
  ErrorSlot err;
  Eant_FillStyle *fill = eant_FillStyleLookupInLibrary(s.styleLibrary, s.polygon.defaultStyle.style, &err);
  ASSERT_NE(fill, nullptr) << Chain(err);
  fill->fill = fill->trace = 0;
  fill->mask |= 0x6u;
  format.selected = {1};
  Canvas canvas(8, 8);
  EXPECT_EQ(nullptr, evec_SymbologyGetPolygonFillStyle(layer.get(), 1, conversion, canvas.drawing, toolkit_, &err));
  EXPECT_TRUE(Reported(err, "evec_SymbologyGetPolygonFillStyle", 4, "Invalid fill style"));
  format.selected.clear();
  EXPECT_NE(nullptr, evec_SymbologyGetPolygonFillStyle(layer.get(), 1, conversion, canvas.drawing, toolkit_, &err))
      << "unselected it is drawn as it is";
  evec_SymbologyStyleDataDelete(layer->symbology, &err);
}

TEST_F(RenderTest, AlignmentCodesSplitIntoVerticalAndHorizontal) {
  Layer layer(format);
  Evec_SymbologyStyleInfo &entry = layer->symbology->attribute.defaultStyle;
  ErrorSlot err;
  ASSERT_NE(nullptr, evec_SymbologyStyleInfoSetValues(&entry, entry.style, nullptr, "points", 3, &err)) << Chain(err);
  entry.params[0] = 10;
  entry.params[2] = EVEC_SYMBOLOGY_COORD_PAPER;
  const struct {
    double code;
    int32_t vertical, horizontal;
  } cases[] = {{0, 0, 0}, {4, 1, 1}, {6, 2, 0}, {7, 2, 1}, {8, 2, 2}, {2.9, 0, 2}};
  for (const auto &c : cases) {
    entry.params[1] = c.code;
    Eevg_TextStyle *style =
        evec_SymbologyGetTextStyle(layer.get(), 1, conversion, toolkit_, nullptr, &entry, 0, nullptr, &err);
    ASSERT_NE(style, nullptr) << Chain(err);
    EXPECT_EQ(c.vertical, style->yalign) << c.code;
    EXPECT_EQ(c.horizontal, style->xalign) << c.code;
    EXPECT_DOUBLE_EQ(10.0, style->textHeight) << "10 points of paper, a meter each";
    evec_SymbologyStyleInfoStyleDataDelete(&entry, &err);
  }
}

TEST_F(RenderTest, ALabelEntryOfOneParameterDrawsTheSymbolInItsOwnColours) {
  Layer layer(format);
  format.points = {{10, 10}};
  Evec_Symbology &s = *layer->symbology;
  s.label.displayed = EMSC_TRUE;
  ErrorSlot err;
  Evec_SymbologyStyleInfo &entry = s.label.defaultStyle;
  ASSERT_NE(nullptr, evec_SymbologyStyleInfoSetValues(&entry, SquareSymbol(s, conversion, 0, 0, 255), nullptr, "meters",
                                                      1, &err))
      << Chain(err);
  entry.params[0] = 6.0; // 6 meters on paper by the missing third parameter's default: all of the canvas
  Canvas canvas(40, 40);
  evec_Render(layer.get(), 0, transform, conversion, canvas.drawing, nullptr, nullptr, toolkit_, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ((std::vector<int32_t>{1}), format.reads);
  const Eevg_Color &centre = canvas.At(10, 10);
  EXPECT_EQ((std::vector<int32_t>{0, 0, 255}), (std::vector<int32_t>{centre.red, centre.green, centre.blue}))
      << "the symbol's own blue";
  // The element the drawing placed: no override colour, upright, at the point.
  Evec_RenderData *data = evec_RenderDataCreate(&err);
  ASSERT_NE(data, nullptr);
  Egda_BaseData *point = evec_MatrixCreate(2, 1, &err);
  taviron::lower::PointView(*point).Set(0, 10, 10);
  evec_SymbologyGetSymbol(layer.get(), conversion, point, toolkit_, &entry, 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  int32_t flag = -1;
  eant_SymbolElementGetOverrideColor(s.annotationInfo->elements, &flag, &err);
  EXPECT_EQ(0, flag);
  evec_SymbologyStyleDataDelete(layer->symbology, &err);
  evec_MatrixDelete(point, nullptr);
  evec_RenderDataDelete(data, &err);
}

// A symbol size that is not a number is refused with a report, by the placing of the element and
// so by the drawing of the layer, rather than drawing nothing without a word.
TEST_F(RenderTest, ASymbolSizeThatIsNotFiniteIsReported) {
  Layer layer(format);
  format.points = {{10, 10}};
  Evec_Symbology &s = *layer->symbology;
  s.label.displayed = EMSC_TRUE;
  ErrorSlot err;
  Evec_SymbologyStyleInfo &entry = s.label.defaultStyle;
  ASSERT_NE(nullptr, evec_SymbologyStyleInfoSetValues(&entry, SquareSymbol(s, conversion, 0, 0, 255), nullptr, "pixels",
                                                      3, &err))
      << Chain(err);
  entry.params[1] = -1;
  entry.params[2] = EVEC_SYMBOLOGY_COORD_PAPER;
  for (const double size : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    SCOPED_TRACE(size);
    entry.params[0] = size;
    char message[64];
    std::snprintf(message, sizeof message, "Invalid symbol size %g", size);
    evec_SymbologySetupSymbolElement(layer.get(), conversion, 10, 10, toolkit_, &entry, 0, &err);
    EXPECT_TRUE(Reported(err, "evec_SymbologySetupSymbolElement", 6, message)) << Chain(err);
    Canvas canvas(40, 40);
    evec_Render(layer.get(), 0, transform, conversion, canvas.drawing, nullptr, nullptr, toolkit_, &err);
    EXPECT_NE(Chain(err).find("Invalid symbol size"), std::string::npos) << Chain(err);
    evec_SymbologyStyleDataDelete(layer->symbology, &err);
  }
}

// A text size that is not a number is refused with a report, as a symbol's is, by the text style
// of an entry and by that of a record's attribute label, rather than laying the text out nowhere.
TEST_F(RenderTest, ATextSizeThatIsNotFiniteIsReported) {
  Layer layer(format);
  Evec_SymbologyStyleInfo &entry = layer->symbology->attribute.defaultStyle;
  ErrorSlot err;
  ASSERT_NE(nullptr, evec_SymbologyStyleInfoSetValues(&entry, entry.style, nullptr, "points", 3, &err)) << Chain(err);
  entry.params[1] = 0;
  entry.params[2] = EVEC_SYMBOLOGY_COORD_PAPER;
  char text[64];
  const struct {
    const char *reporter;
    int32_t code;
    std::function<Eevg_TextStyle *()> style;
  } calls[] = {
      {"evec_SymbologyGetTextStyle", 5,
       [&] {
         return evec_SymbologyGetTextStyle(layer.get(), 1, conversion, toolkit_, nullptr, &entry, 0, nullptr, &err);
       }},
      {"evec_SymbologyGetAttributeTextStyle", 7,
       [&] {
         return evec_SymbologyGetAttributeTextStyle(layer.get(), 1, conversion, toolkit_, text, sizeof text, &err);
       }},
  };
  for (const auto &call : calls) {
    SCOPED_TRACE(call.reporter);
    entry.params[0] = 10;
    Eevg_TextStyle *style = call.style();
    ASSERT_NE(style, nullptr) << Chain(err);
    EXPECT_DOUBLE_EQ(10.0, style->textHeight);
    evec_SymbologyStyleInfoStyleDataDelete(&entry, &err);
    for (const double size : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
      SCOPED_TRACE(size);
      entry.params[0] = size;
      char message[64];
      std::snprintf(message, sizeof message, "Invalid text size %g", size);
      EXPECT_EQ(call.style(), nullptr);
      EXPECT_TRUE(Reported(err, call.reporter, call.code, message)) << Chain(err);
      evec_SymbologyStyleInfoStyleDataDelete(&entry, &err);
    }
  }
}

// The extent of the pixels unlike the black background (x0, y0, x1, y1), and their count.
std::vector<int32_t> Extent(const Canvas &canvas) {
  std::vector<int32_t> box{canvas.width, canvas.height, -1, -1, 0};
  for (int32_t y = 0; y < canvas.height; ++y)
    for (int32_t x = 0; x < canvas.width; ++x)
      if (const Eevg_Color &c = canvas.At(x, y); c.red || c.green || c.blue) {
        box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
        ++box[4];
      }
  return box;
}

// A coordinate system or override colour parameter that is no 32-bit number (no number at all, or
// one past the range a colour or system is numbered in) names nothing: the symbol and the text
// styles refuse it with the report of their other unusable parameters, rather than converting it
// to a number the conversion leaves undefined. A symbol sized in pixels of the drawing in progress
// takes no coordinate system from its entry, so there it is not read.
TEST_F(RenderTest, NumberParametersThatNameNothingAreReported) {
  Layer layer(format);
  format.points = {{10, 10}};
  Evec_Symbology &s = *layer->symbology;
  s.label.displayed = EMSC_TRUE;
  ErrorSlot err;
  Evec_SymbologyStyleInfo &symbol = s.label.defaultStyle;
  const int32_t square = SquareSymbol(s, conversion, 0, 0, 255);
  Evec_SymbologyStyleInfo &text = s.attribute.defaultStyle;
  ASSERT_NE(nullptr, evec_SymbologyStyleInfoSetValues(&text, text.style, nullptr, "points", 3, &err)) << Chain(err);
  const struct {
    const char *units;
    int32_t param;
    const char *message; // null: drawn
  } cases[] = {
      {"meters", EVEC_PARAM_COORDSYS, "Invalid symbol coordinate system %g"},
      {"meters", EVEC_PARAM_OVERRIDE_COLOR, "Invalid symbol override colour %g"},
      {"pixels", EVEC_PARAM_OVERRIDE_COLOR, "Invalid symbol override colour %g"},
      {"pixels", EVEC_PARAM_COORDSYS, nullptr},
  };
  for (const auto &c : cases) {
    for (const double value : {std::nan(""), HUGE_VAL, -HUGE_VAL, 2147483648.0, -2147483649.0}) {
      SCOPED_TRACE(std::string(c.units) + " parameter " + std::to_string(c.param) + " " + std::to_string(value));
      ASSERT_NE(nullptr, evec_SymbologyStyleInfoSetValues(&symbol, square, nullptr, c.units, 3, &err)) << Chain(err);
      symbol.params[EVEC_PARAM_SIZE] = 6;
      symbol.params[EVEC_PARAM_OVERRIDE_COLOR] = -1;
      symbol.params[EVEC_PARAM_COORDSYS] = EVEC_SYMBOLOGY_COORD_PAPER;
      symbol.params[c.param] = value;
      char message[80] = "";
      if (c.message) std::snprintf(message, sizeof message, c.message, value);
      if (c.message) {
        evec_SymbologySetupSymbolElement(layer.get(), conversion, 10, 10, toolkit_, &symbol, 0, &err);
        EXPECT_TRUE(Reported(err, "evec_SymbologySetupSymbolElement", 6, message)) << Chain(err);
        evec_SymbologyStyleDataDelete(layer->symbology, &err);
      }
      Canvas canvas(40, 40);
      evec_Render(layer.get(), 0, transform, conversion, canvas.drawing, nullptr, nullptr, toolkit_, &err);
      if (c.message) {
        EXPECT_NE(Chain(err).find(message), std::string::npos) << Chain(err);
        EXPECT_EQ(Extent(canvas)[4], 0) << Picture(canvas);
      } else {
        EXPECT_FALSE(err) << Chain(err);
        EXPECT_GT(Extent(canvas)[4], 0);
      }
      evec_SymbologyStyleDataDelete(layer->symbology, &err);
    }
  }
  // The text style of an entry, and that of a record's attribute label.
  char label[64];
  const struct {
    const char *reporter;
    int32_t code;
    std::function<Eevg_TextStyle *()> style;
  } calls[] = {
      {"evec_SymbologyGetTextStyle", 5,
       [&] { return evec_SymbologyGetTextStyle(layer.get(), 1, conversion, toolkit_, nullptr, &text, 0, nullptr, &err); }},
      {"evec_SymbologyGetAttributeTextStyle", 7,
       [&] { return evec_SymbologyGetAttributeTextStyle(layer.get(), 1, conversion, toolkit_, label, sizeof label, &err); }},
  };
  for (const auto &call : calls) {
    for (const double value : {std::nan(""), HUGE_VAL, -2147483649.0}) {
      SCOPED_TRACE(std::string(call.reporter) + " " + std::to_string(value));
      text.params[EVEC_PARAM_SIZE] = 10;
      text.params[EVEC_PARAM_ALIGNMENT] = 0;
      text.params[EVEC_PARAM_COORDSYS] = value;
      char message[80];
      std::snprintf(message, sizeof message, "Invalid text coordinate system %g", value);
      EXPECT_EQ(call.style(), nullptr);
      EXPECT_TRUE(Reported(err, call.reporter, call.code, message)) << Chain(err);
      evec_SymbologyStyleInfoStyleDataDelete(&text, &err);
    }
  }
}

// Draws a layer of the points whose label entry is the blue square in the units and parameters
// given, through the transform into the canvas.
void DrawSquareSymbols(Eint_InitToolkitData *toolkit, Eant_CoordSysConversion *conversion, _exfr_XForm *through,
                       const std::vector<Points> &points, const char *units, const std::vector<double> &params,
                       Canvas &canvas) {
  TestFormat one;
  one.points = points;
  Layer layer(one);
  Evec_Symbology &s = *layer->symbology;
  s.label.displayed = EMSC_TRUE;
  ErrorSlot err;
  Evec_SymbologyStyleInfo &entry = s.label.defaultStyle;
  ASSERT_NE(nullptr, evec_SymbologyStyleInfoSetValues(&entry, SquareSymbol(s, conversion, 0, 0, 255), nullptr,
                                                      units, int32_t(params.size()), &err))
      << Chain(err);
  std::copy(params.begin(), params.end(), entry.params);
  evec_Render(layer.get(), 0, through, conversion, canvas.drawing, nullptr, nullptr, toolkit, &err);
  ASSERT_FALSE(err) << Chain(err);
  evec_SymbologyStyleDataDelete(layer->symbology, &err);
}

// A layer of one point at (x, y) whose label entry is the blue square in the units and parameters
// given, drawn through the transform on a 40 x 40 canvas: the square's side in pixels, which
// must be all of it.
void ExpectSquareSide(Eint_InitToolkitData *toolkit, Eant_CoordSysConversion *conversion, _exfr_XForm *through,
                      double x, double y, const char *units, const std::vector<double> &params, int32_t side) {
  Canvas canvas(40, 40);
  DrawSquareSymbols(toolkit, conversion, through, {{x, y}}, units, params, canvas);
  const std::vector<int32_t> box = Extent(canvas);
  EXPECT_EQ(side, box[2] - box[0] + 1) << Picture(canvas);
  EXPECT_EQ(side, box[3] - box[1] + 1);
  EXPECT_EQ(side * side, box[4]);
}

// A symbol's longer side is its size, in the entry's units and in the coordinate system of its third
// parameter (output, that is paper, when there are fewer than three): here one point of paper is
// one meter of the map, which is one pixel.
TEST_F(RenderTest, ASymbolIsDrawnAtItsSizeInTheUnitsAndCoordinateSystemOfItsEntry) {
  struct Case {
    const char *what, *units;
    std::vector<double> params;
    int32_t side; // pixels of the square's side, 40 when it covers the canvas
  } cases[] = {
      {"6 meters of the map", "meters", {6, -1, EVEC_SYMBOLOGY_COORD_MAP}, 6},
      {"4 meters of the map", "meters", {4, -1, EVEC_SYMBOLOGY_COORD_MAP}, 4},
      {"6 points of paper", "points", {6, -1, EVEC_SYMBOLOGY_COORD_PAPER}, 6},
      {"6 points of paper by the default", "points", {6}, 6},
      {"0.03 meters of paper, 85 points, by the default", "meters", {0.03}, 40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Pixel centres lie on whole meters: the square's edges fall between them.
    ExpectSquareSide(toolkit_, conversion, transform, 20.5, 20.5, c.units, c.params, c.side);
  }
}

// Sizes in pixels are pixels of the drawing whatever its scale and the entry's coordinate system:
// here a map unit spans two pixels, so 6 points of paper (6 map units) are 12 pixels.
TEST_F(RenderTest, SizesInPixelsArePixelsOfTheDrawing) {
  _exfr_XForm *twice = exfr_XFormCreateUsingCoeffs(2, 0, 0, 0, 2, 0, nullptr);
  ASSERT_NE(nullptr, twice);
  struct Case {
    const char *what, *units;
    std::vector<double> params;
    int32_t side;
  } squares[] = {
      {"6 pixels on paper", "pixels", {6, -1, EVEC_SYMBOLOGY_COORD_PAPER}, 6},
      {"6 pixels in the map's system", "Pixels", {6, -1, EVEC_SYMBOLOGY_COORD_MAP}, 6},
      {"6 points on paper, one map unit each", "points", {6, -1, EVEC_SYMBOLOGY_COORD_PAPER}, 12},
  };
  for (const Case &c : squares) {
    SCOPED_TRACE(c.what);
    // An even size about a pixel corner.
    ExpectSquareSide(toolkit_, conversion, twice, 10.25, 10.25, c.units, c.params, c.side);
  }
  // The old-style default entries: an arc layer's line 3 pixels wide, a point layer's symbol 9
  // pixels across in the colour given.
  {
    TestFormat one;
    one.arcs = {{2, 10.25, 18, 10.25}};
    Layer layer(one);
    layer->layerType = EVEC_LAYER_ARC;
    layer->symbology->arc.displayed = EMSC_TRUE;
    ErrorSlot err;
    evec_SymbologyCreateFromOldStyleData(layer.get(), 200, 0, 0, 3, "pixels", &err);
    ASSERT_FALSE(err) << Chain(err);
    Canvas canvas(40, 40);
    evec_Render(layer.get(), 0, twice, conversion, canvas.drawing, nullptr, nullptr, toolkit_, &err);
    ASSERT_FALSE(err) << Chain(err);
    int32_t across = 0;
    for (int32_t y = 0; y < 40; ++y) across += canvas.At(20, y).red == 200;
    EXPECT_EQ(3, across) << Picture(canvas);
    evec_SymbologyStyleDataDelete(layer->symbology, &err);
  }
  {
    TestFormat one;
    one.points = {{10, 10}}; // an odd size about a pixel centre
    Layer layer(one);
    layer->layerType = EVEC_LAYER_POINT;
    layer->symbology->label.displayed = EMSC_TRUE;
    ErrorSlot err;
    evec_SymbologyCreateFromOldStyleData(layer.get(), 200, 0, 0, 9, "pixels", &err);
    ASSERT_FALSE(err) << Chain(err);
    // The test's symbol library holds empty definitions: the entry keeps its size, units and
    // colour and draws the square.
    SquareSymbol(*layer->symbology, conversion, 0, 0, 255);
    Canvas canvas(40, 40);
    evec_Render(layer.get(), 0, twice, conversion, canvas.drawing, nullptr, nullptr, toolkit_, &err);
    ASSERT_FALSE(err) << Chain(err);
    const std::vector<int32_t> box = Extent(canvas);
    EXPECT_EQ(9, box[2] - box[0] + 1) << Picture(canvas);
    EXPECT_EQ(9, box[3] - box[1] + 1);
    EXPECT_EQ(81, box[4]);
    EXPECT_EQ(200, canvas.At(box[0], box[1]).red) << "the colour given overrides the symbol's";
    evec_SymbologyStyleDataDelete(layer->symbology, &err);
  }
  exfr_XFormFree(&twice, nullptr);
}

// The symbols of a layer of many points are, pixel for pixel, the symbol drawn alone at each of
// its points: at whole and fractional places, overlapping, and cut by the drawing's edges, for
// symbols of several sizes.
TEST_F(RenderTest, TheSymbolsOfALayerAreThePixelsOfEachSymbolDrawnAlone) {
  const std::vector<Points> points = {{10, 10}, {5.3, 7.6}, {12.5, 12.5}, {12.9, 13.2}, {20.2, 31.9},
                                      {0.4, 0.7}, {38.8, 20.1}, {26.75, 3.25}, {31.5, 36.49}, {39.5, 39.5}};
  struct Case {
    const char *units;
    double size;
    int32_t coordSys;
  } cases[] = {{"meters", 3, EVEC_SYMBOLOGY_COORD_MAP},
               {"meters", 6.5, EVEC_SYMBOLOGY_COORD_MAP},
               {"points", 4.25, EVEC_SYMBOLOGY_COORD_PAPER},
               {"meters", 1, EVEC_SYMBOLOGY_COORD_MAP}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.units);
    const auto draw = [&](const std::vector<Points> &shown, Canvas &canvas) {
      DrawSquareSymbols(toolkit_, conversion, transform, shown, c.units, {c.size, -1, double(c.coordSys)}, canvas);
    };
    std::vector<int32_t> alone(40 * 40, 0);
    int32_t most = 0; // the most pixels one symbol drew
    for (const Points &p : points) {
      Canvas canvas(40, 40);
      draw({p}, canvas);
      int32_t drawn = 0;
      for (std::size_t i = 0; i < alone.size(); ++i)
        if (canvas.pixels[i].blue == 255) alone[i] = 1, ++drawn;
      most = std::max(most, drawn);
    }
    Canvas together(40, 40);
    draw(points, together);
    int32_t drawn = 0;
    for (std::size_t i = 0; i < alone.size(); ++i) {
      EXPECT_EQ(alone[i], together.pixels[i].blue == 255 ? 1 : 0) << "pixel " << i % 40 << ", " << i / 40;
      drawn += alone[i];
    }
    EXPECT_GT(drawn, 4) << "the symbols draw";
    EXPECT_LE(most, int32_t(std::ceil(c.size + 1) * std::ceil(c.size + 1))) << "each symbol draws at its size";
  }
}

// What the renderer hands a device that fills polygons itself: the colour and the rings in
// eighths of a pixel, call by call.
struct PolygonCall {
  std::vector<int32_t> colour, starts, points;
  bool operator==(const PolygonCall &) const = default;
};

struct RecordingCanvas : Canvas {
  std::vector<PolygonCall> calls;
  RecordingCanvas() : Canvas(40, 40) {
    grIO->userData = this;
    grIO->putPolygon = [](void *userData, Eevg_FillPattern *pattern, int32_t count, const int32_t *starts,
                          const int32_t *points, Eerr_ErrorReport **) -> int32_t {
      PolygonCall call;
      if (pattern && pattern->color)
        call.colour = {pattern->color->red, pattern->color->green, pattern->color->blue, pattern->color->opacity};
      call.starts.assign(starts, starts + count + 1);
      call.points.assign(points, points + 2 * starts[count]);
      static_cast<RecordingCanvas *>(userData)->calls.push_back(std::move(call));
      return 0; // the renderer fills it too
    };
  }
};

// A symbol of two polygons in two colours, one of them in a group of its own.
int32_t TwoPartSymbol(Evec_Symbology &s, Eant_CoordSysConversion *conversion) {
  ErrorSlot err;
  Eant_StyleLibrary *styles = s.symbolLibrary->styleLibrary;
  const auto polygon = [&](std::vector<double> xy, int32_t red, int32_t green) {
    const int32_t fill = evec_SymbologyCreateSolidFill(
        styles, evec_SymbologyCreateColor(styles, red, green, 255, 1.0, &err), 1, &err);
    const int32_t n = static_cast<int32_t>(xy.size() / 2);
    Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, n, 1, EGDA_TYPE_F64, &err);
    const taviron::lower::PointView corners(*block->parts[0]);
    for (int32_t j = 0; j < n; ++j) corners.Set(j, xy[2 * j], xy[2 * j + 1]);
    Eant_Element *made = eant_PolygonElementSetValues(nullptr, nullptr, conversion, &err, EANT_ELEMKEY_POLYGONCOORDS,
                                                      EANT_LOCAL, block, EANT_ELEMKEY_FILLSTYLE, fill, EANT_ELEMKEY_END);
    efga_CoordBlockDelete(block, nullptr);
    return made;
  };
  Eant_Element *inner = eant_GroupElementSetValues(nullptr, nullptr, conversion, &err, EANT_ELEMKEY_NAME, "inner",
                                                   EANT_ELEMKEY_CHILDREN, polygon({0.3, 0.1, 2.9, 0.7, 1.1, 2.3}, 10, 20),
                                                   EANT_ELEMKEY_END);
  Eant_Element *children = polygon({-1.7, -0.35, 0.45, -1.2, 0.9, 1.6, -1.3, 0.8}, 30, 40);
  ellm_Add(children, ELLM_APPEND, inner);
  Eant_Element *group = eant_GroupElementSetValues(nullptr, nullptr, conversion, &err, EANT_ELEMKEY_NAME, "two",
                                                   EANT_ELEMKEY_CHILDREN, children, EANT_ELEMKEY_END);
  const int32_t number = eant_SymbolDataMakeFromGroupAndAddToLibrary(s.symbolLibrary, group, "two", conversion, &err);
  eant_ElementFreeElement(&group);
  EXPECT_FALSE(err) << Chain(err);
  return number;
}

// The full drawing of a symbol at each point, through a render hook of the caller's.
void RenderSymbolInFull(Eant_AnnotationInfo *info, _exfr_XForm *transform, Eant_CoordSysConversion *conversion,
                        Eevg_Drawing *drawing, int32_t symbol, Egda_BaseData *point, Eerr_ErrorReport **err) {
  evec_RenderSymbolsAsVectors(info, transform, conversion, drawing, symbol, point, err);
}

// The label symbols of a layer are the same polygons, call for call and pixel for pixel, as the
// symbol drawn in full at every point: at fractional places, at several sizes in map and paper
// units, turned with the map, in an override colour, selected, through a feature cache, and for a
// symbol of several polygons in nested groups.
TEST_F(RenderTest, TheSymbolsOfALayerAreThePolygonsOfTheSymbolDrawnInFullAtEachPoint) {
  const std::vector<Points> points = {{10, 10},     {5.3, 7.6},    {12.5, 12.5},    {12.9, 13.2},  {20.2, 31.9},
                                      {0.4, 0.7},   {38.8, 20.1},  {26.75, 3.25},   {31.5, 36.49}, {39.5, 39.5},
                                      {17.123456789, 22.987654321}, {33.3333333, 6.6666667}, {2.0625, 29.9375}};
  struct Case {
    const char *what;
    const char *units;
    double size;
    int32_t coordSys;
    double turn;         // radians the drawing's transform turns the map by
    bool overrideColour; // the entry's second parameter
    bool selected;       // features 2, 5 and 9
    bool cached;         // through a feature cache
    bool twoParts;
  } cases[] = {
      {"3 m of the map", "meters", 3, EVEC_SYMBOLOGY_COORD_MAP, 0, false, false, false, false},
      {"6.5 m of the map", "meters", 6.5, EVEC_SYMBOLOGY_COORD_MAP, 0, false, false, false, false},
      {"4.25 points of paper", "points", 4.25, EVEC_SYMBOLOGY_COORD_PAPER, 0, false, false, false, false},
      {"turned with the map", "meters", 5.3, EVEC_SYMBOLOGY_COORD_MAP, 0.37, false, false, false, false},
      {"in an override colour", "meters", 3.7, EVEC_SYMBOLOGY_COORD_MAP, 0, true, false, false, false},
      {"selected", "meters", 4.1, EVEC_SYMBOLOGY_COORD_MAP, 0, false, true, false, false},
      {"through a feature cache", "meters", 3.3, EVEC_SYMBOLOGY_COORD_MAP, 0, false, false, true, false},
      {"of two polygons", "meters", 7.7, EVEC_SYMBOLOGY_COORD_MAP, 0, false, false, false, true},
      {"of two polygons, turned and selected", "points", 6.1, EVEC_SYMBOLOGY_COORD_PAPER, -0.61, false, true, false,
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A turn about the drawing's centre.
    _exfr_XForm *turn = exfr_XFormCreateUsingCoeffs(std::cos(c.turn), -std::sin(c.turn),
                                                    19.5 - 19.5 * std::cos(c.turn) + 19.5 * std::sin(c.turn),
                                                    std::sin(c.turn), std::cos(c.turn),
                                                    19.5 - 19.5 * std::sin(c.turn) - 19.5 * std::cos(c.turn), nullptr);
    ASSERT_NE(turn, nullptr);
    const auto draw = [&](bool inFull, RecordingCanvas &canvas) {
      TestFormat format;
      format.points = points;
      if (c.selected) format.selected = {2, 5, 9};
      Layer layer(format);
      Evec_Symbology &s = *layer->symbology;
      s.label.displayed = EMSC_TRUE;
      ErrorSlot err;
      s.selectColor = evec_SymbologyCreateColor(s.styleLibrary, 255, 255, 0, 1.0, &err);
      const int32_t symbol = c.twoParts ? TwoPartSymbol(s, conversion) : SquareSymbol(s, conversion, 0, 0, 255);
      Evec_SymbologyStyleInfo &entry = s.label.defaultStyle;
      ASSERT_NE(nullptr, evec_SymbologyStyleInfoSetValues(&entry, symbol, nullptr, c.units, 3, &err)) << Chain(err);
      entry.params[0] = c.size;
      entry.params[1] = c.overrideColour ? evec_SymbologyCreateColor(s.styleLibrary, 0, 128, 0, 1.0, &err) : -1;
      entry.params[2] = c.coordSys;
      if (inFull) evec_SymbologySetSymbolFunctions(&s, evec_SymbologyGetSymbol, RenderSymbolInFull, &err);
      if (c.cached) {
        Evec_CacheRequestNode *node = evec_CacheRequest(layer.get(), exfr_XFormNew());
        DrawThroughCache(layer.get(), node, canvas, err);
        ASSERT_FALSE(err) << Chain(err);
        canvas.calls.clear(); // the drawing that filled the cache
        DrawThroughCache(layer.get(), node, canvas, err);
        evec_CacheReturn(layer.get(), node);
      } else {
        evec_Render(layer.get(), 0, turn, conversion, canvas.drawing, nullptr, nullptr, toolkit_, &err);
      }
      ASSERT_FALSE(err) << Chain(err);
      evec_SymbologyStyleDataDelete(layer->symbology, &err);
    };
    RecordingCanvas full, placed;
    draw(true, full);
    draw(false, placed);
    exfr_XFormFree(&turn, nullptr);
    EXPECT_EQ(full.calls.size(), (c.twoParts ? 2 : 1) * points.size());
    ASSERT_EQ(full.calls.size(), placed.calls.size());
    for (std::size_t i = 0; i < full.calls.size(); ++i) EXPECT_TRUE(full.calls[i] == placed.calls[i]) << "call " << i;
    EXPECT_TRUE(Same(full, placed)) << Picture(full) << "\n" << Picture(placed);
    EXPECT_GT(full.Painted(), 20) << "the symbols draw";
  }
}

TEST_F(RenderTest, SymbolsTurnAgainstTheMapUnlessTheUprightBitIsSet) {
  Layer layer(format);
  Evec_Symbology &s = *layer->symbology;
  SquareSymbol(s, conversion, 0, 0, 255);
  const double turn = 0.5;
  _exfr_XForm *rotation =
      exfr_XFormCreateUsingCoeffs(std::cos(turn), -std::sin(turn), 0, std::sin(turn), std::cos(turn), 0, nullptr);
  ASSERT_NE(rotation, nullptr);
  conversion->mapTransform = rotation;
  const struct {
    uint32_t options;
    int32_t rotateText;
    double orientation;
  } cases[] = {{0, 0, -turn}, {EVEC_SYMBOLOGY_UPRIGHT_SYMBOLS, 0, 0}, {EVEC_SYMBOLOGY_UPRIGHT_SYMBOLS | 4, 0, 0},
               {0, 1, M_PI / 2 - turn}, {EVEC_SYMBOLOGY_UPRIGHT_SYMBOLS, 1, M_PI / 2}};
  for (const auto &c : cases) {
    s.options = c.options;
    layer->rotateText = c.rotateText;
    ErrorSlot err;
    evec_SymbologySetupSymbolElement(layer.get(), conversion, 10, 10, toolkit_, &s.label.defaultStyle, 0, &err);
    ASSERT_FALSE(err) << Chain(err);
    const auto *symbol = static_cast<const Eant_Symbol *>(s.annotationInfo->elements->info);
    EXPECT_NEAR(c.orientation, symbol->orientation, 1e-12) << "options " << c.options << ", rotate " << c.rotateText;
  }
  conversion->mapTransform = nullptr;
  exfr_XFormFree(&rotation, nullptr);
  evec_SymbologyStyleDataDelete(layer->symbology, nullptr);
}

// The symbol hook of the tests: the entries and selected flags it is handed.
std::vector<std::pair<const Evec_SymbologyStyleInfo *, int32_t>> hookCalls;
int32_t KeepSymbol(MVS *, Eant_CoordSysConversion *, Egda_BaseData *, Eint_InitToolkitData *,
                   Evec_SymbologyStyleInfo *entry, int32_t selected, Eerr_ErrorReport **) {
  hookCalls.emplace_back(entry, selected);
  return 7;
}

TEST_F(RenderTest, NodeAndTiePointSymbolsComeFromTheHookWithTheClassDefault) {
  Layer layer(format);
  Evec_Symbology &s = *layer->symbology;
  ErrorSlot err;
  evec_SymbologyAntInfoCreate(toolkit_, layer.get(), &err);
  ASSERT_FALSE(err) << Chain(err);
  Evec_Bbox *box = eant_GetAntBoundingBox(s.annotationInfo, nullptr, &err);
  ASSERT_NE(box, nullptr) << Chain(err);
  const taviron::lower::PointView corners(*box);
  EXPECT_EQ((std::vector<double>{0, 0, 39, 39}),
            (std::vector<double>{corners.X(0), corners.Y(0), corners.X(1), corners.Y(1)}))
      << "the layer's extent";
  evec_BboxDelete(box, nullptr);
  ASSERT_NE(nullptr, evec_SymbologySetSymbolFunctions(&s, KeepSymbol, evec_RenderSymbolsAsVectors, &err));
  format.selected = {2};
  hookCalls.clear();
  Egda_BaseData *point = evec_MatrixCreate(2, 1, &err);
  EXPECT_EQ(7, evec_SymbologyGetTiePointSymbol(layer.get(), 2, conversion, point, toolkit_, &err));
  EXPECT_EQ(7, evec_SymbologyGetTiePointSymbol(layer.get(), 3, conversion, point, toolkit_, &err));
  EXPECT_EQ(7, evec_SymbologyGetNodeSymbol(layer.get(), conversion, point, toolkit_, &err));
  EXPECT_EQ(7, evec_SymbologyGetPsNodeSymbol(layer.get(), conversion, point, toolkit_, &err));
  EXPECT_EQ(7, evec_SymbologyGetDangNodeSymbol(layer.get(), conversion, point, toolkit_, &err));
  EXPECT_FALSE(err) << Chain(err);
  const std::vector<std::pair<const Evec_SymbologyStyleInfo *, int32_t>> expected = {
      {&s.tic.defaultStyle, 1}, {&s.tic.defaultStyle, 0}, {&s.node.defaultStyle, 0},
      {&s.psNode.defaultStyle, 0}, {&s.dangNode.defaultStyle, 0}};
  EXPECT_EQ(expected, hookCalls);
  evec_MatrixDelete(point, nullptr);
}

// What the session's log received.
std::vector<std::string> logged;
int32_t KeepLog(int32_t, const char *text, Eerr_ErrorReport **) {
  logged.emplace_back(text);
  return 1;
}

TEST_F(RenderTest, DeletedArcsArePassedOverAndUnreadableOnesLogged) {
  Layer layer(format);
  Arcs(4);
  format.deleted = {2};
  format.unreadable = {3};
  layer->symbology->arc.displayed = EMSC_TRUE;
  logged.clear();
  const Esmg_LogFunction previous = esmg_SetLogFunction(KeepLog);
  Canvas canvas(40, 40);
  ErrorSlot err;
  evec_Render(layer.get(), 0, transform, conversion, canvas.drawing, nullptr, nullptr, toolkit_, &err);
  esmg_SetLogFunction(previous);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ((std::vector<int32_t>{1, 3, 4}), format.reads) << "the deleted arc is never read";
  ASSERT_EQ(1u, logged.size());
  EXPECT_NE(std::string::npos, logged[0].find("Error reading arc 3 for rendering."));
  EXPECT_TRUE(canvas.At(15, 9).opacity) << "arc 4 is drawn after it";
}

// A layer whose kinds hold the largest number of records there can be, drawn from a render record
// taken up again at its last two records: each kind draws those two and moves on, whether it runs
// out of records, its time budget ends at the last record (the timed kinds) or its count of
// records per call does (tics), rather than counting past the largest record number.
TEST_F(RenderTest, KindsOfTheLargestRecordCountsAreCountedAndDrawnToTheirEnd) {
  constexpr int32_t kLast = 2147483647;
  static EvecFuncts table = MakeTable();
  table.GetTotalNumberArcElements = [](MVS *) { return kLast; };
  table.GetTotalNumberPolyElements = [](MVS *) { return kLast; };
  table.GetTotalNumberPointElements = [](MVS *) { return kLast; };
  table.GetTotalNumberTicElements = [](MVS *) { return kLast; };
  table.ReadTic = [](MVS *l, Egda_BaseData *, int32_t record, int32_t *, int32_t *, Eerr_ErrorReport **) {
    TestFormat::Of(l).Read(record);
    return int32_t{0};
  };
  // Per record 0 s (the budget unused) or 0.3 s (used up by the last record).
  const struct {
    int32_t what;
    Evec_SymbologyFeature Evec_Symbology::*kind;
    int64_t perRead;
  } cases[] = {{EVEC_RENDER_POLYGONS, &Evec_Symbology::polygon, 0},
               {EVEC_RENDER_POLYGONS, &Evec_Symbology::polygon, 300'000'000},
               {EVEC_RENDER_ARCS, &Evec_Symbology::arc, 0},
               {EVEC_RENDER_ARCS, &Evec_Symbology::arc, 300'000'000},
               {EVEC_RENDER_POINTS, &Evec_Symbology::label, 0},
               {EVEC_RENDER_POINTS, &Evec_Symbology::label, 300'000'000},
               {EVEC_RENDER_TICS, &Evec_Symbology::tic, 0}};
  const Esmg_LogFunction previous = esmg_SetLogFunction(KeepLog); // the arcs cannot be read
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << k.what << ", " << k.perRead << " ns a record");
    format.reads.clear();
    Layer layer(format);
    layer->functs = &table;
    (layer->symbology->*k.kind).displayed = EMSC_TRUE;
    layer->symbology->tic.defaultStyle.style = SquareSymbol(*layer->symbology, conversion, 0, 0, 255);
    format.perRead = k.perRead;
    etim_TestSetClock(TestClock, &format);
    ErrorSlot err;
    Evec_RenderData *data = evec_RenderDataCreate(&err);
    ASSERT_NE(data, nullptr);
    data->what = k.what;
    data->nextRecord = kLast - 1;
    data->checkInterval = 1;
    Canvas canvas(8, 8);
    for (int32_t calls = 0; data->what == k.what && calls < 4; ++calls)
      EXPECT_EQ(0, evec_RenderIncremental(layer.get(), data, 0, transform, conversion, canvas.drawing, toolkit_, &err));
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_NE(k.what, data->what) << "the kind is finished";
    EXPECT_EQ((std::vector<int32_t>{kLast - 1, kLast}), format.reads);
    evec_RenderDataDelete(data, &err);
    evec_SymbologyStyleDataDelete(layer->symbology, &err);
    layer->functs = &testTable;
  }

  // Identifier lists of such kinds: only the records listed are read.
  const struct {
    int32_t what;
    Evec_SymbologyFeature Evec_Symbology::*kind;
    int32_t *MVS::*list;
    int32_t MVS::*count;
  } listedCases[] = {{EVEC_RENDER_ARCS, &Evec_Symbology::arc, &MVS::arc_id_list, &MVS::arc_id_count},
                     {EVEC_RENDER_TICS, &Evec_Symbology::tic, &MVS::tic_id_list, &MVS::tic_id_count}};
  for (const auto &k : listedCases) {
    SCOPED_TRACE(testing::Message() << "listed, kind " << k.what);
    format.reads.clear();
    format.perRead = 0;
    Layer layer(format);
    layer->functs = &table;
    (layer->symbology->*k.kind).displayed = EMSC_TRUE;
    layer->symbology->tic.defaultStyle.style = SquareSymbol(*layer->symbology, conversion, 0, 0, 255);
    auto *list = static_cast<int32_t *>(emsc_HeapMalloc(2 * sizeof(int32_t)));
    list[0] = 3;
    list[1] = kLast - 1;
    layer.get()->*k.list = list;
    layer.get()->*k.count = 2;
    ErrorSlot err;
    Evec_RenderData *data = evec_RenderDataCreate(&err);
    ASSERT_NE(data, nullptr);
    data->what = k.what;
    data->nextRecord = kLast - 2;
    Canvas canvas(8, 8);
    for (int32_t calls = 0; data->what == k.what && calls < 4; ++calls)
      EXPECT_EQ(0, evec_RenderIncremental(layer.get(), data, 0, transform, conversion, canvas.drawing, toolkit_, &err));
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_NE(k.what, data->what) << "the kind is finished";
    EXPECT_EQ((std::vector<int32_t>{kLast - 1}), format.reads);
    evec_RenderDataDelete(data, &err);
    evec_SymbologyStyleDataDelete(layer->symbology, &err);
    layer->functs = &testTable;
  }
  esmg_SetLogFunction(previous);

  // The progress total of kinds that together hold more features than a count can is held at the
  // largest count.
  Layer layer(format);
  layer->functs = &table;
  Evec_Symbology &s = *layer->symbology;
  for (Evec_SymbologyFeature *c : {&s.label, &s.attribute, &s.arc, &s.polygon, &s.tic}) c->displayed = EMSC_TRUE;
  ErrorSlot err;
  Evec_RenderData *data = evec_RenderDataCreate(&err);
  ASSERT_NE(data, nullptr);
  Canvas canvas(8, 8);
  EXPECT_EQ(0, evec_RenderIncremental(layer.get(), data, 0, transform, conversion, canvas.drawing, toolkit_, &err));
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(EVEC_RENDER_POLYGONS, data->what);
  EXPECT_EQ(kLast, data->featureTotal);
  evec_RenderDataDelete(data, &err);
  layer->functs = &testTable;
}

// The preference vector/err_suppress as a test sets it.
const char *suppress = nullptr;
void GetPreference(int32_t *, Epmg_Preference **record, Eerr_ErrorReport **err) {
  if (!suppress || std::strcmp((*record)->name, "err_suppress") != 0) {
    *record = nullptr;
    *err = eerr_CreateErrorReport("GetPreference", 1, 2, *err, "No such preference");
    return;
  }
  (*record)->value.string = estr_Duplicate(suppress);
  (*record)->valueType = 4;
}

TEST_F(RenderTest, EmptyPolygonsAreLoggedOnlyWhenThePreferenceAsks) {
  Layer layer(format);
  format.polygons = {{1, 1, 5, 1, 5, 5}, {}};
  layer->symbology->polygon.displayed = EMSC_TRUE;
  taviron::testing::ScopedEnv verbose("TAVIRON_VERBOSE_LOG", "1");
  for (const char *value : {"Yes", "No"}) {
    suppress = value;
    epmg_PreferenceImplementationMethodsSet(EPMG_METHOD_GET, GetPreference, 0, nullptr);
    taviron::testing::CapturedOutput out;
    Canvas canvas(8, 8);
    ErrorSlot err;
    evec_Render(layer.get(), 0, transform, conversion, canvas.drawing, nullptr, nullptr, toolkit_, &err);
    EXPECT_FALSE(err) << Chain(err);
    const bool reported = (out.Out() + out.Err()).find("Empty Record 2") != std::string::npos;
    EXPECT_EQ(std::strcmp(value, "No") == 0, reported) << value << ": " << out.Err();
    epmg_PreferenceImplementationMethodsSet(EPMG_METHOD_GET, nullptr, 0, nullptr);
  }
  suppress = nullptr;
}

TEST_F(RenderTest, DrawingThroughAFeatureCacheGivesTheSamePixels) {
  Layer layer(format);
  Arcs(4);
  format.polygons = {{20, 20, 35, 20, 35, 35, 20, 35}};
  format.points = {{10, 30}};
  Evec_Symbology &s = *layer->symbology;
  s.arc.displayed = s.polygon.displayed = s.label.displayed = EMSC_TRUE;
  SquareSymbol(s, conversion, 255, 0, 0);
  ErrorSlot err;
  Canvas direct(40, 40), cached(40, 40);
  evec_Render(layer.get(), 0, transform, conversion, direct.drawing, nullptr, nullptr, toolkit_, &err);
  ASSERT_FALSE(err) << Chain(err);
  Evec_CacheRequestNode *node = evec_CacheRequest(layer.get(), exfr_XFormNew());
  ASSERT_NE(node, nullptr);
  for (int32_t pass = 0; pass < 2; ++pass) { // filling the caches, then drawing from them
    format.reads.clear();
    DrawThroughCache(layer.get(), node, cached, err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_TRUE(Same(direct, cached)) << "pass " << pass;
    if (pass == 1) {
      EXPECT_TRUE(format.reads.empty()) << "the second drawing reads nothing";
    }
  }
  EXPECT_EQ(1, evec_CacheReturn(layer.get(), node));
}

// Without a view box every feature of the caches counts as in view, as it does in the fetches.
TEST_F(RenderTest, DrawingThroughAFeatureCacheWithoutAViewBoxDrawsEveryFeature) {
  Layer layer(format);
  Arcs(4);
  format.polygons = {{20, 20, 35, 20, 35, 35, 20, 35}};
  format.points = {{10, 30}};
  Evec_Symbology &s = *layer->symbology;
  s.arc.displayed = s.polygon.displayed = s.label.displayed = EMSC_TRUE;
  SquareSymbol(s, conversion, 255, 0, 0);
  ErrorSlot err;
  Canvas direct(40, 40);
  evec_Render(layer.get(), 0, transform, conversion, direct.drawing, nullptr, nullptr, toolkit_, &err);
  ASSERT_FALSE(err) << Chain(err);
  Evec_CacheRequestNode *node = evec_CacheRequest(layer.get(), exfr_XFormNew());
  ASSERT_NE(node, nullptr);
  for (int32_t pass = 0; pass < 2; ++pass) { // filling the caches, then drawing from them
    Canvas cached(40, 40);
    Evec_RenderData *data = CacheRenderData(node, err);
    ASSERT_NE(data, nullptr);
    evec_BboxDelete(std::exchange(data->viewBox, nullptr), nullptr);
    DrawAll(layer.get(), data, cached, err);
    evec_RenderDataDelete(data, nullptr);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_TRUE(Same(direct, cached)) << "pass " << pass;
  }
  EXPECT_EQ(1, evec_CacheReturn(layer.get(), node));
}

// A layer with an arc farther out than a cache can hold draws through a feature cache as it draws
// directly: the cache is made over the part of the layer's box it can hold.
TEST_F(RenderTest, ALayerWithAnArcTooFarOutDrawsThroughACacheAsItDrawsDirectly) {
  Layer layer(format);
  Arcs(4);
  format.arcs.push_back({1e200, 3, 1e200, 30});
  const taviron::lower::PointView box(*layer->bBox);
  box.Set(1, 1e200, 39);
  layer->symbology->arc.displayed = EMSC_TRUE;
  ErrorSlot err;
  Canvas direct(40, 40), cached(40, 40);
  evec_Render(layer.get(), 0, transform, conversion, direct.drawing, nullptr, nullptr, toolkit_, &err);
  ASSERT_FALSE(err) << Chain(err);
  Evec_CacheRequestNode *node = evec_CacheRequest(layer.get(), exfr_XFormNew());
  ASSERT_NE(node, nullptr);
  for (int32_t pass = 0; pass < 2; ++pass) { // filling the cache, then drawing from it
    DrawThroughCache(layer.get(), node, cached, err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_TRUE(Same(direct, cached)) << "pass " << pass;
  }
  EXPECT_EQ(1, evec_CacheReturn(layer.get(), node));
}

// The fetch of a polygon through a feature cache hands it over in the caller's block: a block it
// replaces by the read of a polygon the cache does not hold yet is freed, and a polygon the cache
// holds is copied into the block given.
TEST_F(RenderTest, ACachedPolygonFetchFillsTheCallersBlockAndFreesOneItReplaces) {
  Layer layer(format);
  format.polygons = {{20, 20, 35, 20, 35, 35, 20, 35}, {1, 1, 5, 1, 5, 5, 1, 5, 1, 1}};
  layer->symbology->polygon.displayed = EMSC_TRUE;
  Evec_CacheRequestNode *node = evec_CacheRequest(layer.get(), exfr_XFormNew());
  ASSERT_NE(node, nullptr);
  node->polygonCache = evec_SpatialCacheCreatePoly(layer.get(), node->xform);
  ErrorSlot err;
  Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, 3, 1, EGDA_TYPE_F64, &err);
  ASSERT_NE(block, nullptr) << Chain(err);
  std::vector<double> read[2];
  for (int32_t pass = 0; pass < 2; ++pass) // read and cached, then copied from the cache
    for (int32_t record = 1; record <= 2; ++record) {
      SCOPED_TRACE(testing::Message() << "pass " << pass << ", polygon " << record);
      Evec_FillStyleFunction style = nullptr;
      Efga_CoordinateBlock *given = block;
      ASSERT_EQ(1, evec_GetCachedPolygonForRendering(layer.get(), node, nullptr, nullptr, record, nullptr, nullptr,
                                                     &block, &style, 1, &err))
          << Chain(err);
      ASSERT_TRUE(block && block->count == 1 && block->parts[0]);
      if (pass == 1) {
        EXPECT_EQ(block, given) << "a cached polygon is copied into the caller's block";
      }
      const taviron::lower::PointView view(*block->parts[0]);
      std::vector<double> xy;
      for (int32_t j = 0; j < view.n; ++j) xy.insert(xy.end(), {view.X(j), view.Y(j)});
      if (pass == 0) read[record - 1] = xy;
      EXPECT_EQ(xy, read[record - 1]);
      EXPECT_EQ(style, evec_SymbologyGetPolygonFillStyle);
    }
  efga_CoordBlockDelete(block, nullptr);
  EXPECT_EQ(1, evec_CacheReturn(layer.get(), node));
}

// An arc the cache's transform cannot take (the format gives a part of three rows) is reported, and
// the caller's block stays the caller's; so it does when the copy of a cached arc fails.
TEST_F(RenderTest, ACachedArcFetchThatFailsKeepsTheCallersBlock) {
  static EvecFuncts table = MakeTable();
  table.ReadArcM = [](MVS *, int32_t, int32_t *parts, int32_t *, Eerr_ErrorReport **err) {
    *parts = 1;
    return efga_BaseCoordBlockCreate(3, 2, 1, EGDA_TYPE_F64, err);
  };
  Layer layer(format);
  layer->functs = &table;
  Arcs(1);
  Evec_CacheRequestNode *node = evec_CacheRequest(layer.get(), exfr_XFormNew());
  ASSERT_NE(node, nullptr);
  node->arcCache = evec_SpatialCacheCreateArc(layer.get(), node->xform);
  ErrorSlot err;
  Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, 3, 1, EGDA_TYPE_F64, &err);
  ASSERT_NE(block, nullptr) << Chain(err);
  Efga_CoordinateBlock *given = block;
  EXPECT_EQ(0, evec_GetCachedArcForRendering(layer.get(), node, nullptr, nullptr, 1, nullptr, &block, &err));
  EXPECT_TRUE(Reported(err, "evec_GetCachedArcForRendering", 2, "Error returned from exfr_CoordBlockTransform"))
      << Chain(err);
  EXPECT_EQ(block, given);
  EXPECT_EQ(0, evec_SpatialCacheHasArc(node->arcCache, 1));
  efga_CoordBlockDelete(std::exchange(block, nullptr), nullptr);
  layer->functs = &testTable;

  // A copy from the cache that runs out of memory leaves the caller's block as well.
  ASSERT_EQ(1, evec_GetCachedArcForRendering(layer.get(), node, nullptr, nullptr, 1, nullptr, &block, &err))
      << Chain(err);
  ASSERT_EQ(1, evec_SpatialCacheHasArc(node->arcCache, 1));
  efga_CoordBlockDelete(std::exchange(block, nullptr), nullptr);
  taviron::testing::SweepOptions options;
  options.reports = false;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **slot) {
        Efga_CoordinateBlock *mine = efga_BaseCoordBlockCreate(2, 3, 1, EGDA_TYPE_F64, nullptr);
        if (!mine) return false;
        const int32_t fetched =
            evec_GetCachedArcForRendering(layer.get(), node, nullptr, nullptr, 1, nullptr, &mine, slot);
        EXPECT_NE(mine, nullptr);
        efga_CoordBlockDelete(mine, nullptr);
        return fetched == 1;
      },
      options);
  EXPECT_EQ(1, evec_CacheReturn(layer.get(), node));
}

TEST_F(RenderTest, AFillMovedIntoAnotherLibraryDrawsTheSamePixels) {
  // The edited fill: blue outlined by a red line 2 wide. The old library holds other fills before
  // the one it is moved over, so that the numbers differ.
  Layer edited(format), old(format);
  format.polygons = {{10, 10, 30, 10, 30, 30, 10, 30}};
  ErrorSlot err;
  Evec_Symbology &e = *edited->symbology, &o = *old->symbology;
  const int32_t outline =
      evec_SymbologyCreateSolidLine(e.styleLibrary, evec_SymbologyCreateColor(e.styleLibrary, 255, 0, 0, 1.0, &err),
                                    "points", 2, 0, &err);
  e.polygon.defaultStyle.style = evec_SymbologyCreateOutlinedSolidFill(
      e.styleLibrary, evec_SymbologyCreateColor(e.styleLibrary, 0, 0, 255, 1.0, &err), outline, 0, &err);
  const int32_t black = evec_SymbologyCreateDefaultColor(o.styleLibrary, &err);
  for (int32_t i = 0; i < 3; ++i) o.polygon.defaultStyle.style = evec_SymbologyCreateSolidFill(o.styleLibrary, black, 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  ASSERT_NE(o.polygon.defaultStyle.style, e.polygon.defaultStyle.style);
  evec_SymbologyReplaceFillStyleBetweenLibs(e.polygon.defaultStyle.style, e.styleLibrary, o.polygon.defaultStyle.style,
                                            o.styleLibrary, &err);
  ASSERT_FALSE(err) << Chain(err);

  Canvas before(40, 40), after(40, 40);
  e.polygon.displayed = o.polygon.displayed = EMSC_TRUE;
  drawing_->Render(edited.get(), before, err);
  ASSERT_FALSE(err) << Chain(err);
  drawing_->Render(old.get(), after, err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(255, before.At(20, 20).blue);
  EXPECT_EQ(255, before.At(10, 20).red) << Picture(before);
  EXPECT_TRUE(Same(before, after)) << "edited:\n" << Picture(before) << "moved:\n" << Picture(after);
  for (Evec_Symbology *s : {&e, &o}) evec_SymbologyStyleDataDelete(s, &err);
}

// The text render hook of the tests: the texts it is handed.
std::vector<std::string> keptTexts;
void KeepText(_exfr_XForm *, Eevg_Drawing *, const char *text, Eevg_TextStyle *style, Egda_BaseData *,
              Eerr_ErrorReport **err) {
  if (!style) *err = eerr_CreateErrorReport("KeepText", 1, 2, *err, "No style");
  keptTexts.emplace_back(text);
}

TEST_F(RenderTest, TextElementsAreDrawnWithoutAViewBox) {
  Layer layer(format);
  format.texts = {"Main Street", "Harbour"};
  layer->hasText = 1;
  ErrorSlot err;
  ASSERT_NE(nullptr, evec_SymbologySetTextFunctions(layer->symbology, evec_SymbologyGetTextStyle, KeepText, &err));
  keptTexts.clear();
  Canvas canvas(40, 40);
  evec_Render(layer.get(), 0, transform, conversion, canvas.drawing, nullptr, nullptr, toolkit_, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ((std::vector<std::string>{"Main Street", "Harbour"}), keptTexts);
}

// An extent with no finite centre (not a number, or the infinite one a plug-in gives for a layer
// without features) leaves the caller's conversion without a reference coordinate, where one that
// is not a number would make every length measured through a curved map transform not a number
// for the drawings after it; one near the largest doubles has its centre. An extent that is not
// finite draws no outline, nor a part of one; the features are drawn as ever.
TEST_F(RenderTest, AnExtentThatIsNotFiniteLeavesTheConversionAndThePictureSound) {
  const double nan = std::nan(""), inf = INFINITY;
  ErrorSlot err;
  taviron::lower::PolynomialPtr curve(efga_BasePolynomialCreate(2, 2, 2, EGDA_TYPE_F64, &err));
  ASSERT_TRUE(curve) << Chain(err);
  double *terms = reinterpret_cast<double *>(curve->coefficients->origin); // x' = x + x^2 / 1000, y' = y
  terms[0] = 1;
  terms[3] = 1;
  terms[4] = 0.001;
  _exfr_XForm *curved = exfr_XFormCreate(curve.get(), 0, &err);
  ASSERT_NE(curved, nullptr) << Chain(err);
  Eant_CoordDefinition *meters = eant_CoordDefinitionSetValues(nullptr, EEVG_MAP, "meters", &err);
  ASSERT_NE(meters, nullptr) << Chain(err);
  const struct {
    double box[4];
    double centreX; // 0: no reference expected
  } cases[] = {
      {{nan, nan, nan, nan}, 0}, {{inf, inf, -inf, -inf}, 0},          {{0, 0, nan, 39}, 0},
      {{0, 0, 39, inf}, 0},      {{1e308, 0, 1.7e308, 39}, 1.35e308},
  };
  // A drawing through the curved transform with a fresh conversion, handed back.
  const auto draw = [&](MVS *layer, Canvas &canvas) {
    Eant_CoordSysConversion *fresh = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "points", "meters", &err);
    EXPECT_NE(fresh, nullptr);
    if (fresh) evec_Render(layer, 0, curved, fresh, canvas.drawing, nullptr, nullptr, toolkit_, &err);
    EXPECT_FALSE(err) << Chain(err);
    return taviron::lower::Owned<Eant_CoordSysConversion, eant_CoordSysConversionFree>(fresh);
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.box[0] << " " << c.box[1] << " " << c.box[2] << " " << c.box[3]);
    for (const bool features : {false, true}) {
      format.arcs.clear();
      if (features) Arcs(3);
      Layer layer(format);
      const taviron::lower::PointView box(*layer->bBox);
      box.Set(0, c.box[0], c.box[1]);
      box.Set(1, c.box[2], c.box[3]);
      layer->symbology->arc.displayed = EMSC_TRUE;
      Canvas without(40, 40), with(40, 40);
      draw(layer.get(), without);
      layer->symbology->bBox.displayed = EMSC_TRUE;
      auto used = draw(layer.get(), with);
      ASSERT_TRUE(used);
      if (c.centreX != 0) {
        ASSERT_NE(used->referenceCoord, nullptr);
        EXPECT_EQ(used->referenceCoord->x, c.centreX);
        EXPECT_EQ(used->referenceCoord->y, 19.5);
        continue;
      }
      EXPECT_TRUE(Same(without, with)) << "features " << features << "\n" << Picture(with);
      EXPECT_EQ(used->referenceCoord, nullptr);
      used->mapTransform = curved;
      EXPECT_NEAR(eant_CoordSysConversionScaleAndTransformX(used.get(), meters, 1.0, &err), 1.0, 0.01) << Chain(err);
      used->mapTransform = nullptr;
    }
  }
  eant_CoordDefinitionFree(&meters);
  exfr_XFormFree(&curved, nullptr);
}

// ---- Layers of the shapefile and GeoPackage plug-ins ----

class OgrRenderTest : public taviron::testing::LayerOpenTest {
protected:
  void SetUp() override {
    LayerOpenTest::SetUp();
    drawing_ = std::make_unique<Drawing>(toolkit_);
    live_ = emsc_TestLiveBlocks();
  }
  void TearDown() override {
    LayerOpenTest::TearDown();
    drawing_.reset();
  }
  // A line style of one line of the colour and width (points), dashed when dash is not 0.
  static int32_t Line(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t red, int32_t green,
                      int32_t blue, double width, double dash) {
    ErrorSlot err;
    const int32_t colour = evec_SymbologyCreateColor(library, red, green, blue, 1.0, &err);
    Eant_LineStyle *style = eant_LineStyleSetValues(
        toolkit, library, nullptr, &err, EANT_KEY_STYLEUNITS, int32_t{EEVG_OUTPUT}, "points", EANT_KEY_OVERLINE, 0,
        width, colour, EANT_KEY_LINEPATTERN, 0, dash ? dash : 1.0, dash, EANT_KEY_END);
    EXPECT_NE(style, nullptr) << Chain(err);
    const int32_t number = eant_LineStyleAddToLibrary(style, library, 0, &err);
    EXPECT_FALSE(err) << Chain(err);
    return number;
  }
  static void AddEntry(Evec_SymbologyFeature &feature, int32_t style, const char *expression) {
    ErrorSlot err;
    Evec_SymbologyStyleInfo *info = evec_SymbologyStyleInfoSetValues(nullptr, style, expression, nullptr, 0, &err);
    ASSERT_NE(info, nullptr) << Chain(err);
    evec_SymbologyFeatureAddStyleInfo(&feature, info, &err);
    ASSERT_FALSE(err) << Chain(err);
  }
  static std::vector<int32_t> Rgb(const Eevg_Color &c) { return {c.red, c.green, c.blue}; }

  std::unique_ptr<Drawing> drawing_;
};

TEST_F(OgrRenderTest, AttributeBasedRoadsAreDrawnInTheStyleOfTheirClass) {
  const std::string path = Path("roads.shp");
  taviron::testing::WriteWithOgr(path, "ESRI Shapefile", wkbLineString,
                                 {"LINESTRING (2 5,37 5)", "LINESTRING (2 15,37 15)", "LINESTRING (2 25,37 25)",
                                  "LINESTRING (2 35,37 35)"});
  ErrorSlot err;
  MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
  ASSERT_NE(layer, nullptr) << Chain(err);
  Evec_Symbology &s = *layer->symbology;
  s.attrBasedSymb = EMSC_TRUE;
  AddEntry(s.arc, Line(toolkit_, s.styleLibrary, 60, 60, 60, 3, 0), "CLASS == 1");
  AddEntry(s.arc, Line(toolkit_, s.styleLibrary, 160, 160, 160, 1, 0), "CLASS == 2");
  AddEntry(s.arc, Line(toolkit_, s.styleLibrary, 140, 80, 30, 1, 4), "CLASS == 3");
  // Styles by attribute read the tables the symbology starts for its classes.
  evec_SymbologyInitAttributes(layer, &err);
  ASSERT_FALSE(err) << Chain(err);
  Canvas canvas(40, 40);
  drawing_->Render(layer, canvas, err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ((std::vector<int32_t>{60, 60, 60}), Rgb(canvas.At(20, 5)));
  EXPECT_EQ((std::vector<int32_t>{60, 60, 60}), Rgb(canvas.At(20, 6))) << "the main road is wide";
  EXPECT_EQ((std::vector<int32_t>{160, 160, 160}), Rgb(canvas.At(20, 15)));
  EXPECT_FALSE(canvas.At(20, 17).opacity) << "the street is thin";
  int32_t dashes = 0, gaps = 0;
  for (int32_t x = 3; x < 36; ++x) (canvas.At(x, 25).opacity ? dashes : gaps) += 1;
  EXPECT_GT(dashes, 0);
  EXPECT_GT(gaps, 0) << "the track is dashed";
  EXPECT_EQ((std::vector<int32_t>{140, 80, 30}), Rgb(canvas.At(3, 25)));
  const Eevg_Color &other = canvas.At(20, 35);
  EXPECT_TRUE(other.opacity) << "a road of no listed class in the default style";
  EXPECT_NE(Rgb(other), Rgb(canvas.At(20, 5)));
  evec_LayerClose(layer, &err);
}

TEST_F(OgrRenderTest, EveryPartOfAMultiPartLineIsDrawn) {
  for (const auto &[driver, name] : {std::pair{"ESRI Shapefile", "roads.shp"}, std::pair{"GPKG", "roads.gpkg"}}) {
    SCOPED_TRACE(driver);
    const std::string path = Path(name);
    taviron::testing::WriteWithOgr(path, driver, wkbMultiLineString,
                                   {"MULTILINESTRING ((2 5,37 5),(2 20,37 20),(20 25,20 37))"});
    ErrorSlot err;
    MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
    ASSERT_NE(layer, nullptr) << Chain(err);
    Canvas canvas(40, 40);
    drawing_->Render(layer, canvas, err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_TRUE(canvas.At(20, 5).opacity) << "the first part\n" << Picture(canvas);
    EXPECT_TRUE(canvas.At(20, 20).opacity) << "the second part\n" << Picture(canvas);
    EXPECT_TRUE(canvas.At(20, 30).opacity) << "the third part\n" << Picture(canvas);
    evec_LayerClose(layer, &err);
  }
}

TEST_F(OgrRenderTest, LayerRenderDrawsArcsOrPolygonsOfANamedLayer) {
  const std::string parcels = Path("parcels.gpkg"), wells = Path("wells.shp");
  taviron::testing::WriteWithOgr(parcels, "GPKG", wkbPolygon,
                                 {"POLYGON ((2 2,18 2,18 18,2 18,2 2))", "POLYGON ((22 22,38 22,38 38,22 38,22 22))"});
  taviron::testing::WriteWithOgr(wells, "ESRI Shapefile", wkbPoint, {"POINT (10 10)"});
  int32_t ids[] = {2};
  ErrorSlot err;
  {
    taviron::testing::CapturedOutput out;
    Canvas canvas(40, 40);
    evec_LayerRender(parcels.c_str(), 0, ids, 1, drawing_->transform, drawing_->conversion, canvas.drawing, &err);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_TRUE(canvas.At(30, 22).opacity) << "the listed polygon\n" << Picture(canvas);
    EXPECT_FALSE(canvas.At(10, 2).opacity) << "the other one";
    EXPECT_EQ("", out.Err());
  }
  {
    Canvas canvas(40, 40);
    evec_LayerRender(wells.c_str(), 0, ids, 1, drawing_->transform, drawing_->conversion, canvas.drawing, &err);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_EQ(0, canvas.Painted()) << "a point layer draws nothing";
  }
  Canvas canvas(40, 40);
  evec_LayerRender(nullptr, 0, ids, 1, drawing_->transform, drawing_->conversion, canvas.drawing, &err);
  EXPECT_TRUE(Reported(err, "evec_LayerRender", 1, "Invalid input vector layer name"));
  evec_LayerRender(parcels.c_str(), 0, nullptr, 1, drawing_->transform, drawing_->conversion, canvas.drawing, &err);
  EXPECT_TRUE(Reported(err, "evec_LayerRender", 2, "Invalid vector id list"));
  // Running out of memory anywhere, the render data included, is reported and leaves nothing.
  taviron::testing::SweepOptions options;
  options.steadyHeap = false;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        evec_LayerRender(parcels.c_str(), 0, ids, 1, drawing_->transform, drawing_->conversion, canvas.drawing, e);
        return !*e;
      },
      options);
}

TEST_F(OgrRenderTest, LineStyleDataMakesASolidLineOfTheConvertedWidth) {
  ErrorSlot err;
  Evec_LineStyleData *data = evec_LineStyleDataSetValues(nullptr, 0.9, 0, 255.7, 2.0, EEVG_OUTPUT, "points", &err);
  ASSERT_NE(data, nullptr) << Chain(err);
  EXPECT_EQ((std::vector<int32_t>{0, 0, 255}), Rgb(*data->color)) << "truncated";
  // Components that no integer holds are held at the ends of the range; no number gives 0.
  ASSERT_EQ(data, evec_LineStyleDataSetValues(data, std::nan(""), 1e300, -1e300, 2.0, EEVG_OUTPUT, "points", &err))
      << Chain(err);
  EXPECT_EQ((std::vector<int32_t>{0, INT32_MAX, INT32_MIN}), Rgb(*data->color));
  ASSERT_EQ(data, evec_LineStyleDataSetValues(data, 0.9, 0, 255.7, 2.0, EEVG_OUTPUT, "points", &err)) << Chain(err);
  Eevg_LineStyle *style = evec_MakeEevgLineStyle(data, drawing_->conversion, &err);
  ASSERT_NE(style, nullptr) << Chain(err);
  ASSERT_EQ(1, style->composition.count);
  EXPECT_DOUBLE_EQ(2.0, style->composition.data[0].width) << "a point is a meter here";
  EXPECT_EQ(255, style->composition.data[0].color->blue);
  ASSERT_EQ(1, style->pattern.count);
  EXPECT_EQ(1.0, style->pattern.data[0].lineMark);
  EXPECT_EQ(0.0, style->pattern.data[0].lineSpace);
  eevg_LineStyleFree(&style);
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (style = evec_MakeEevgLineStyle(data, drawing_->conversion, e)) != nullptr; },
      [&] { eevg_LineStyleFree(&style); });
  evec_LineStyleDataDelete(data, &err);
  EXPECT_EQ(nullptr, evec_MakeEevgLineStyle(nullptr, drawing_->conversion, &err));
  EXPECT_TRUE(Reported(err, "evec_MakeEevgLineStyle", 1, "Invalid input data"));
}

TEST_F(OgrRenderTest, LineStyleDataSetValuesThatRunsOutOfMemoryLeavesTheRecordAsItWas) {
  ErrorSlot err;
  Evec_LineStyleData *data = evec_LineStyleDataSetValues(nullptr, 10, 20, 30, 2.0, EEVG_OUTPUT, "points", &err);
  ASSERT_NE(data, nullptr) << Chain(err);
  const Eevg_Color *colour = data->color;
  // Each failing run is checked against the record as it was: colour, width and units untouched.
  taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **e) {
    if (evec_LineStyleDataSetValues(data, 200, 100, 50, 7.0, EEVG_MAP, "mm", e)) return true;
    EXPECT_EQ(colour, data->color);
    EXPECT_EQ((std::vector<int32_t>{10, 20, 30}), Rgb(*data->color));
    EXPECT_EQ(2.0, data->width);
    EXPECT_STREQ("points", data->units->units.data);
    EXPECT_EQ(EEVG_OUTPUT, data->units->coordSys);
    return false;
  });
  EXPECT_EQ((std::vector<int32_t>{200, 100, 50}), Rgb(*data->color));
  EXPECT_EQ(7.0, data->width);
  EXPECT_STREQ("mm", data->units->units.data);
  evec_LineStyleDataDelete(data, &err);
}

} // namespace


