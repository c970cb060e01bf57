// The vertex elements: vector data, and the polyline, polygon and point elements made by their
// keyword lists, copied, drawn, written to a layer file and read back.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "annotation_testing.h"
#include "eant_elementforms_internal.h"
#include "ellm.h"

namespace {

using namespace taviron::annotation::testing;
using taviron::testing::CapturedOutput;

// A block of parts given as x, y pairs.
Efga_CoordinateBlock *Block(const std::vector<std::vector<double>> &parts) {
  // The block owns the matrices stored in its parts, so one efga_CoordBlockDelete frees
  // everything. {{0, 0, 1, 1}} gives one part of two columns.
  Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(static_cast<int32_t>(parts.size()), nullptr);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const int32_t n = static_cast<int32_t>(parts[p].size() / 2);
    Egda_BaseData *m = egda_BaseDataCreate(2, n, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
    // The pairs already lie as the matrix stores its columns, x then y, so they are copied in one
    // go. A part needs an even number of values: with 5 there would be room for 2 points, 4
    // values, and 5 copied.
    std::memcpy(m->origin, parts[p].data(), parts[p].size() * sizeof(double));
    block->parts[p] = m;
  }
  return block;
}
std::vector<std::vector<double>> Parts(const Efga_CoordinateBlock *block) {
  std::vector<std::vector<double>> parts;
  // A missing block gives an empty result, but a missing part would be read through null. Callers
  // pass blocks whose parts all exist and are two-row f64 matrices.
  for (int32_t p = 0; block && p < block->count; ++p) {
    const Egda_BaseData *m = block->parts[p];
    const auto *v = reinterpret_cast<const double *>(m->origin);
    parts.emplace_back(v, v + 2 * m->columns);
  }
  return parts;
}

// A memory image drawn pixel by pixel.

void Count(void *, void *data, Eerr_ErrorReport **) { ++*static_cast<int *>(data); }

// Elements here name line styles by number, with the number equal to the width, which makes the
// expected half widths easy to work out: style 3 reaches 1.5 map units to each side.
class VertexTest : public InfoTest {
protected:
  void SetUp() override {
    InfoTest::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so without this check the
    // lines below would go on with an info_ that may not exist.
    if (HasFatalFailure()) return;
    ErrorSlot err;
    // Line styles 1 to 3 (red lines of widths 1 to 3 map units), a red fill without outline and
    // one with outline style 3.
    const int32_t red = AddColor(255, 0, 0, err);
    // Tests use these styles as 1, 2 and 3, so the first one added must receive number 1. The
    // width is cast to double because the keyword list is a variable argument list and would pass
    // an int as it is.
    for (int32_t width = 1; width <= 3; ++width)
      eant_LineStyleAddToLibrary(eant_LineStyleSetValues(toolkit_, info_->styleLib, nullptr, &err,
                                                         EANT_KEY_STYLENAME, std::to_string(width).c_str(),
                                                         EANT_KEY_STYLEUNITS, EEVG_MAP, "meters", EANT_KEY_OVERLINE,
                                                         0, static_cast<double>(width), red, 0),
                                 info_->styleLib, 0, &err);
    plainFill_ = eant_FillStyleAddToLibrary(
        eant_FillStyleSetValues(toolkit_, info_->styleLib, nullptr, &err, EANT_KEY_FILL, 1, red, 0), info_->styleLib,
        0, &err);
    ASSERT_FALSE(err) << Chain(err.get());
    // One to one with no offset: positions and line widths have the same numbers on paper and on
    // the map, so expected coordinates can be written down directly.
    conversion_ = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "meters", "meters", &err);
    ASSERT_NE(nullptr, conversion_);
    // Taken last, so that the styles and the conversion made above count as part of the starting
    // heap.
    live_ = emsc_TestLiveBlocks();
  }
  int32_t UseCount(int32_t number) {
    return eant_LineStyleLookupInLibrary(info_->styleLib, number, nullptr)->useCount;
  }

  int32_t plainFill_ = -1;
};

// ---- Vector data ----

TEST_F(VertexTest, VectorDataRefusesNonLocalSourcesWithTheCodeOfEachOperation) {
  // A source that is known but not local and one that is unknown are separate failures: for every
  // operation the unknown source 7 reports a code one higher than EANT_VECTORDATA does.
  Efga_CoordinateBlock *block = Block({{0, 0, 1, 1}});
  struct Case {
    int32_t source;
    int32_t print, set, get, copy, toPrivate;
  } cases[] = {{EANT_VECTORDATA, 2, 3, 3, 4, 4}, {7, 3, 4, 4, 5, 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    ErrorSlot err;
    Eant_VectorData data{c.source, nullptr, 0};
    CapturedOutput out;
    eant_VectorDataPrint(&data, &err);
    EXPECT_TRUE(Reported(err.get(), "eant_VectorDataPrint", c.print, nullptr)) << Chain(err.get());
    eant_VectorDataSet(&data, c.source, block, &err);
    EXPECT_TRUE(Reported(err.get(), "eant_VectorDataSet", c.set, nullptr)) << Chain(err.get());
    EXPECT_EQ(nullptr, data.coords);
    // The output block passed in comes back even on failure, so it stays the caller's, and a
    // caller that assigns the result does not lose it.
    EXPECT_EQ(block, eant_VectorDataGet(&data, nullptr, block, &err));
    EXPECT_TRUE(Reported(err.get(), "eant_VectorDataGet", c.get, nullptr));
    Eant_VectorData *copy = eant_VectorDataCopy(&data, nullptr, &err);
    EXPECT_TRUE(Reported(err.get(), "eant_VectorDataCopy", c.copy, nullptr));
    // What a failed copy returns is not checked, but it is freed either way, so it must be null or
    // a complete record.
    eant_VectorDataFree(&copy);
    EXPECT_EQ(nullptr, eant_VectorDataCopyToPrivate(&data, &err));
    EXPECT_TRUE(Reported(err.get(), "eant_VectorDataCopyToPrivate", c.toPrivate, nullptr));
  }
  efga_CoordBlockDelete(block, nullptr);
}

TEST_F(VertexTest, VectorDataGetsCopiesSetsCopiesAndCopiesWithoutSmooth) {
  ErrorSlot err;
  Eant_VectorData *data = eant_VectorDataCreate(&err);
  ASSERT_NE(nullptr, data);
  // No coordinates is an error of its own when reading, although the same record can be copied and
  // printed, as shown further down.
  EXPECT_EQ(nullptr, eant_VectorDataGet(data, nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_VectorDataGet", 2, "Local coords do not exist"));
  const std::vector<std::vector<double>> parts = {{0, 0, 1, 1, 2, 0}, {5, 5, 6, 6, 7, 5, 8, 8, 9, 9}};
  Efga_CoordinateBlock *block = Block(parts);
  eant_VectorDataSet(data, EANT_LOCAL, block, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  efga_CoordBlockDelete(block, nullptr); // the record holds its own copy
  Efga_CoordinateBlock *got = eant_VectorDataGet(data, nullptr, nullptr, &err);
  ASSERT_NE(nullptr, got) << Chain(err.get());
  // Reading gives a new block as well, so the caller frees it and may change it without touching
  // the record.
  EXPECT_NE(got, data->coords);
  EXPECT_EQ(parts, Parts(got));
  efga_CoordBlockDelete(got, nullptr);

  data->smooth = 1;
  Eant_VectorData *copy = eant_VectorDataCopy(data, nullptr, &err);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(parts, Parts(copy->coords));
  // The smooth flag is the one thing the copy drops: a smoothed source gives an unsmoothed copy.
  EXPECT_EQ(0, copy->smooth);
  // A source without coordinates leaves the copy without any.
  Eant_VectorData empty{EANT_LOCAL, nullptr, 0};
  // Copying into an existing record frees what it held before; were the old coordinates kept, the
  // copy would differ from its empty source.
  EXPECT_EQ(copy, eant_VectorDataCopy(&empty, copy, &err));
  EXPECT_EQ(nullptr, copy->coords);

  CapturedOutput out;
  eant_VectorDataPrint(&empty, &err);
  EXPECT_EQ("Coordinates:\n", out.Out());
  eant_VectorDataFree(&copy);
  eant_VectorDataFree(&data);
  EXPECT_EQ(nullptr, data);
  EXPECT_TRUE(HeapAsAtStart());
}

// The stored form holds two-row f64 coordinate parts only, which its readers check: a block with
// any other part is refused where it is set and where it is written, so that no layer is written
// that cannot be read back.
TEST_F(VertexTest, VectorDataTakesOnlyBlocksItsReadersTakeBack) {
  struct Case {
    const char *name;
    int32_t rows, type;
    // A header of 1 << 30 columns means 2^31 values in two rows, one more than a 32-bit signed
    // count can hold. The matrix is allocated for 2 points, so any code trusting the header would
    // run far past its end.
    int32_t columns = 2; // what the header claims; the values are those of 2 points
  } cases[] = {{"three rows", 3, EGDA_TYPE_F64}, {"one row", 1, EGDA_TYPE_F64}, {"bytes", 2, EGDA_TYPE_U8},
               {"floats", 2, EGDA_TYPE_F32}, {"more points than a count holds", 2, EGDA_TYPE_F64, 1 << 30}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ErrorSlot err;
    Efga_CoordinateBlock *block = Block({{0, 0, 1, 1}, {2, 2, 3, 3}});
    // The second part is the one replaced, so a check that stops at the first good part would not
    // pass.
    egda_BaseDataDelete(block->parts[1], nullptr);
    block->parts[1] = egda_BaseDataCreate(c.rows, 2, c.type, EGDA_MATRIX, nullptr, &err);
    ASSERT_NE(nullptr, block->parts[1]) << Chain(err.get());
    block->parts[1]->columns = c.columns;
    Eant_VectorData *data = eant_VectorDataCreate(&err);
    eant_VectorDataSet(data, EANT_LOCAL, block, &err);
    EXPECT_TRUE(Reported(err.get(), "eant_VectorDataSet", 5, "Invalid coordinates in vector data"))
        << Chain(err.get());
    EXPECT_EQ(nullptr, data->coords);
    // A record given the block directly is refused by the writer.
    data->coords = block;
    // Setting the pointer by hand goes round the check in eant_VectorDataSet, so the writer must
    // check the block for itself.
    EXPECT_EQ(nullptr, eant_VectorDataCopyToPrivate(data, &err));
    EXPECT_TRUE(Reported(err.get(), "eant_VectorDataCopyToPrivate", 6, "Invalid coordinate block"))
        << Chain(err.get());
    // The record has owned the block since it was assigned, so this frees both, and the block is
    // not deleted separately.
    eant_VectorDataFree(&data);
  }
  // A missing part is stored empty.
  ErrorSlot err;
  Efga_CoordinateBlock *block = Block({{0, 0, 1, 1}, {2, 2, 3, 3}});
  // The slot is set to null before the matrix is freed; otherwise deleting the block later would
  // free it a second time.
  egda_BaseDataDelete(std::exchange(block->parts[1], nullptr), nullptr);
  Eant_VectorData data{EANT_LOCAL, block, 0};
  void *stored = eant_VectorDataCopyToPrivate(&data, &err);
  ASSERT_NE(nullptr, stored) << Chain(err.get());
  EXPECT_FALSE(err) << Chain(err.get());
  // The count is still 2: dropping the missing part would shift the index of every part after it.
  EXPECT_EQ(2, taviron::eant::StoredMatrices(stored).count);
  // The stored form is a separate allocation with its own release function, while data is a stack
  // record that merely borrows block.
  taviron::eant::FreeWrittenVectorData(stored);
  efga_CoordBlockDelete(block, nullptr);
  EXPECT_TRUE(HeapAsAtStart());
}

// A block that counts parts it has no array for: every operation refuses it with a report and
// leaves the record as it was.
TEST_F(VertexTest, VectorDataRefusesABlockCountingPartsWithoutAnArray) {
  // The block is on the stack and its count promises three parts behind a null pointer. An
  // operation may neither follow that pointer nor free the block it refuses.
  Efga_CoordinateBlock hollow{};
  hollow.count = 3;
  Eant_VectorData data{EANT_LOCAL, &hollow, 0};
  ErrorSlot err;
  {
    CapturedOutput out;
    eant_VectorDataPrint(&data, &err);
    EXPECT_TRUE(Reported(err.get(), "eant_VectorDataPrint", 4, "Invalid coordinate block")) << Chain(err.get());
  }
  EXPECT_EQ(nullptr, eant_VectorDataCopyToPrivate(&data, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_VectorDataCopyToPrivate", 6, "Invalid coordinate block")) << Chain(err.get());
  EXPECT_EQ(nullptr, eant_VectorDataGet(&data, nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_VectorDataGet", 6, nullptr)) << Chain(err.get());
  Eant_VectorData *copy = eant_VectorDataCopy(&data, nullptr, &err);
  EXPECT_EQ(nullptr, copy);
  EXPECT_TRUE(Reported(err.get(), "eant_VectorDataCopy", 3, nullptr)) << Chain(err.get());
  // The record still points at the same block, so a refusal does not quietly empty it.
  EXPECT_EQ(&hollow, data.coords);
  EXPECT_TRUE(HeapAsAtStart());
}

// ---- The polyline factory ----

TEST_F(VertexTest, PolylineFactoryMakesAnElementWithACopyTheStyleABoxAndOneCallbackOfEach) {
  ErrorSlot err;
  int moved = 0, modified = 0;
  // Each callback is given the address of its counter, so the checks see how often it fired, not
  // just that it did.
  eant_AddElementMovedCallback(info_, &Count, &moved, &err);
  eant_AddElementModifiedCallback(info_, &Count, &modified, &err);
  Efga_CoordinateBlock *block = Block({{0, 0, 10, 0, 10, 5}});
  // The use count is compared with its value before the call, so other users of style 3 do not
  // matter.
  const int32_t before = UseCount(3);
  Eant_Element *element = eant_PolylineElementSetValues(info_, nullptr, conversion_, &err,
                                                        EANT_ELEMKEY_POLYLINECOORDS, EANT_LOCAL, block,
                                                        EANT_ELEMKEY_LINESTYLE, 3, EANT_ELEMKEY_END);
  ASSERT_NE(nullptr, element) << Chain(err.get());
  EXPECT_EQ(EANT_POLYLINE, element->elmType);
  auto *record = static_cast<Eant_Polyline *>(element->info);
  EXPECT_EQ(3, record->lineStyle);
  EXPECT_EQ(before + 1, UseCount(3));
  EXPECT_NE(block, record->coords->coords);
  EXPECT_EQ(Parts(block), Parts(record->coords->coords));
  ASSERT_NE(nullptr, element->bBox);
  const auto *corners = reinterpret_cast<const double *>(element->bBox->origin);
  EXPECT_LE(corners[0], -1.5); // grown by half the width of 3 at least
  // One call fires each callback once, however many keywords it carries: two changes here,
  // coordinates and style, still count as one.
  EXPECT_EQ(1, moved);
  EXPECT_EQ(1, modified);

  // A name alone fires only the modified callbacks and keeps the box.
  eant_PolylineElementSetValues(info_, element, conversion_, &err, EANT_ELEMKEY_NAME, "road", EANT_ELEMKEY_END);
  EXPECT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(1, moved);
  EXPECT_EQ(2, modified);

  // An unknown keyword: a created element is freed, a given one keeps what came before.
  const int64_t live = emsc_TestLiveBlocks();
  // The bad keyword 99 comes after the coordinates and the style were taken, so the element to be
  // freed already owns a copied block. The equal block count proves that the copy goes with it.
  EXPECT_EQ(nullptr, eant_PolylineElementSetValues(info_, nullptr, conversion_, &err, EANT_ELEMKEY_POLYLINECOORDS,
                                                   EANT_LOCAL, block, EANT_ELEMKEY_LINESTYLE, 3, 99,
                                                   EANT_ELEMKEY_END));
  EXPECT_TRUE(Reported(err.get(), "eant_PolylineElementSetValues", 12, "Invalid keyword option for polyline element"));
  EXPECT_EQ(live, emsc_TestLiveBlocks());
  // LINESTYLE 2 stands before the foreign keyword and stays in force; a caller cannot take an
  // error here to mean that the element is unchanged.
  EXPECT_EQ(element, eant_PolylineElementSetValues(info_, element, conversion_, &err, EANT_ELEMKEY_LINESTYLE, 2,
                                                   EANT_ELEMKEY_POINTCOORD, EANT_LOCAL, block, EANT_ELEMKEY_END));
  EXPECT_TRUE(Reported(err.get(), "eant_PolylineElementSetValues", 12, nullptr));
  EXPECT_EQ(2, record->lineStyle);

  // Without an annotation info nothing is counted and no callback fires.
  const int32_t count = UseCount(1);
  Eant_Element *alone = eant_PolylineElementSetValues(nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_LINESTYLE, 1,
                                                      EANT_ELEMKEY_POLYLINECOORDS, EANT_LOCAL, block,
                                                      EANT_ELEMKEY_END);
  ASSERT_NE(nullptr, alone) << Chain(err.get());
  EXPECT_EQ(count, UseCount(1));
  // Still 2 from the call that set the name, so the two failed calls fired nothing either,
  // although the second of them did change the line style.
  EXPECT_EQ(2, modified);
  eant_ElementFreeElement(&alone);
  eant_ElementFreeElement(&element);
  efga_CoordBlockDelete(block, nullptr);
}

TEST_F(VertexTest, EachTypeRefusesTheKeywordsOfTheOthersWithItsOwnMessage) {
  Efga_CoordinateBlock *block = Block({{0, 0, 1, 1}});
  ErrorSlot err;
  // A polygon is drawn with a fill style, so it refuses the line style that polylines and points
  // take.
  EXPECT_EQ(nullptr, eant_PolygonElementSetValues(info_, nullptr, conversion_, &err, EANT_ELEMKEY_LINESTYLE, 1,
                                                  EANT_ELEMKEY_END));
  EXPECT_TRUE(Reported(err.get(), "eant_PolygonElementSetValues", 12, "Invalid keyword option for polygon element"));
  EXPECT_EQ(nullptr, eant_PointElementSetValues(info_, nullptr, conversion_, &err, EANT_ELEMKEY_POLYLINECOORDS,
                                                EANT_LOCAL, block, EANT_ELEMKEY_END));
  EXPECT_TRUE(Reported(err.get(), "eant_PointElementSetValues", 12, "Invalid keyword option for point element"));
  Eant_Element *point = eant_PointElementCreate(info_, &err);
  // The type is checked before the keywords are read, so even an empty list is refused. The point
  // comes back unchanged and is still the caller's.
  EXPECT_EQ(point, eant_PolylineElementSetValues(info_, point, conversion_, &err, EANT_ELEMKEY_END));
  EXPECT_TRUE(Reported(err.get(), "eant_PolylineElementSetValues", 2, "Input element is not polyline"));
  eant_ElementFreeElement(&point);
  efga_CoordBlockDelete(block, nullptr);
  EXPECT_TRUE(HeapAsAtStart());
}

// ---- Copies ----

TEST_F(VertexTest, CopyRefusesADestinationLinkedIntoAListAndCarriesNoFlags) {
  ErrorSlot err;
  Efga_CoordinateBlock *block = Block({{0, 0, 4, 4}});
  Eant_Element *source = eant_PolylineElementSetValues(info_, nullptr, conversion_, &err, EANT_ELEMKEY_LINESTYLE, 1,
                                                       EANT_ELEMKEY_POLYLINECOORDS, EANT_LOCAL, block,
                                                       EANT_ELEMKEY_END);
  ASSERT_NE(nullptr, source) << Chain(err.get());
  // Set by hand so that the copy has something to lose: its flags are expected to be 0.
  static_cast<Eant_Polyline *>(source->info)->flags = 7;
  // A layer of three: copying into its middle element would free the last and strand the first.
  Eant_Element *list = nullptr;
  for (int i = 0; i < 3; ++i)
    list = static_cast<Eant_Element *>(ellm_Add(list, ELLM_APPEND, eant_PolylineElementCreate(info_, &err)));
  EXPECT_EQ(nullptr, eant_PolylineElementCopy(source, list->next, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_PolylineElementCopy", 4, "Output element is linked into an element list"));
  // All three are still linked, so the refusal came before anything was freed.
  EXPECT_EQ(3, eant_ElementListCount(list, &err));

  Eant_Element *lone = eant_PolylineElementCreate(info_, &err);
  // The destination is used up by the copy, so from here on only the returned element is freed.
  Eant_Element *copy = eant_PolylineElementCopy(source, lone, &err); // a lone destination is replaced
  ASSERT_NE(nullptr, copy) << Chain(err.get());
  const auto *record = static_cast<Eant_Polyline *>(copy->info);
  EXPECT_EQ(0u, record->flags);
  EXPECT_EQ(1, record->lineStyle);
  EXPECT_EQ(Parts(block), Parts(record->coords->coords));
  // Elements of one type share a single table of functions, so the pointer itself is copied.
  EXPECT_EQ(source->functions, copy->functions);
  eant_ElementFreeElement(&copy);
  eant_ElementListFree(&list);
  eant_ElementFreeElement(&source);
  efga_CoordBlockDelete(block, nullptr);
}

// ---- Layers ----

class VertexLayerTest : public VertexTest {
protected:
  // A layer of a polyline, a polygon of two rings and a point of two vertices.
  void Fill() {
    // The function returns void because a fatal assertion may only be used in such a function.
    // After a failure info_->elements is incomplete, and callers go on to read it.
    ErrorSlot err;
    Efga_CoordinateBlock *line = Block({{4, 4, 30, 10, 60, 4}, {4, 60, 20, 40}});
    // The second ring, 20 to 40 by 26 to 37, lies wholly inside the first, 10 to 50 by 15 to 48,
    // and so forms a hole. The hit tests and the pixel checks use these numbers.
    Efga_CoordinateBlock *rings = Block({{10, 15, 50, 15, 50, 48, 10, 48}, {20, 26, 40, 26, 40, 37, 20, 37}});
    Efga_CoordinateBlock *dots = Block({{5, 55, 58, 58}});
    Eant_Element *elements[] = {
        eant_PolylineElementSetValues(info_, nullptr, conversion_, &err, EANT_ELEMKEY_LINESTYLE, 2,
                                      EANT_ELEMKEY_POLYLINECOORDS, EANT_LOCAL, line, EANT_ELEMKEY_END),
        eant_PolygonElementSetValues(info_, nullptr, conversion_, &err, EANT_ELEMKEY_FILLSTYLE, plainFill_,
                                     EANT_ELEMKEY_POLYGONCOORDS, EANT_LOCAL, rings, EANT_ELEMKEY_END),
        eant_PointElementSetValues(info_, nullptr, conversion_, &err, EANT_ELEMKEY_LINESTYLE, 3,
                                   EANT_ELEMKEY_POINTCOORD, EANT_LOCAL, dots, EANT_ELEMKEY_END)};
    for (Eant_Element *e : elements) {
      ASSERT_NE(nullptr, e) << Chain(err.get());
      // The layer owns the elements from here on. They stay in this order, polyline, polygon,
      // point, which the tests rely on when they step through next.
      info_->elements = static_cast<Eant_Element *>(ellm_Add(info_->elements, ELLM_APPEND, e));
    }
    // The elements hold copies, so the blocks can go at once.
    efga_CoordBlockDelete(line, nullptr);
    efga_CoordBlockDelete(rings, nullptr);
    efga_CoordBlockDelete(dots, nullptr);
  }
  // The layer filled, its polyline marked (flags 5, smoothed) and written to layer.ovr, left
  // open; null after a failure.
  Ehfa_File *WriteMarkedLayer(Eerr_ErrorReport **err) {
    // Flags 5 and smooth 1 differ from the values a new record starts with, so a reader that skips
    // them can be told from one that reads them.
    Fill();
    auto *line = static_cast<Eant_Polyline *>(info_->elements->info);
    line->flags = 5;
    line->coords->smooth = 1;
    return WriteLayer(Path("layer.ovr"), toolkit_, info_->elements, err);
  }
};

TEST_F(VertexLayerTest, ALayerOfEachTypeReadsBackEqualAndDrawsTheSamePixels) {
  Fill();
  const std::vector<uint32_t> before = DrawLayer(info_, conversion_);
  ASSERT_FALSE(before.empty());
  const auto painted = std::count_if(before.begin(), before.end(), [](uint32_t p) { return p != 0; });
  // 41 x 34 is 1394 pixels, and the hole takes at most 21 x 12 = 252, which leaves 1142. The bound
  // of 1000 leaves some room for how edges are rounded.
  EXPECT_GT(painted, 1000); // the filled polygon alone covers 41 x 34 pixels less its hole
  EXPECT_EQ(0u, before[31 * 64 + 30]) << "the hole is not filled";
  // Row 20 lies between the outer edge at 15 and the hole at 26. Counted from the other end it is
  // row 43, between 37 and 48, so the check holds whichever way the rows run.
  EXPECT_NE(0u, before[20 * 64 + 30]);

  ErrorSlot err;
  Ehfa_File *file = ehfa_FileCreate(Path("layer.ovr").c_str(), toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  eant_AnnotationInfoWrite(file, ":", "Annotation", info_, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  // The file is closed and opened again for reading, so the layer has to come from what was stored
  // and not from anything the writer still held.
  ehfa_FileClose(file, &err);
  file = ehfa_FileOpen(Path("layer.ovr").c_str(), "r", toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  Eant_AnnotationInfo *read = eant_AnnotationInfoRead(file, ":Annotation", nullptr, &err);
  ASSERT_NE(nullptr, read) << Chain(err.get());
  // The file is closed before the layer is compared and drawn, so the elements may not depend on
  // it once read.
  ehfa_FileClose(file, &err);

  ASSERT_EQ(3, eant_ElementListCount(read->elements, &err));
  for (Eant_Element *a = info_->elements, *b = read->elements; a && b; a = a->next, b = b->next) {
    SCOPED_TRACE(a->elmType);
    EXPECT_EQ(a->elmType, b->elmType);
    // A function table cannot be stored, so the reader has to find it again from the type; without
    // it the element could not be drawn or freed.
    EXPECT_EQ(a->functions, b->functions);
    EXPECT_EQ(a->id, b->id);
    // The three records share their layout: flags, style, vector data.
    const auto *x = static_cast<const Eant_Polyline *>(a->info), *y = static_cast<const Eant_Polyline *>(b->info);
    // All three types are read here as Eant_Polyline. A field added to only one of them would make
    // these lines read the wrong place.
    EXPECT_EQ(x->flags, y->flags);
    EXPECT_EQ(x->lineStyle, y->lineStyle);
    EXPECT_EQ(Parts(x->coords->coords), Parts(y->coords->coords));
    EXPECT_EQ(x->coords->smooth, y->coords->smooth);
  }
  EXPECT_EQ(before, DrawLayer(read, conversion_));
  eant_AnnotationInfoFree(&read);
}

TEST_F(VertexLayerTest, ReadingTakesTheDesignOfTheLayerVersionAndRefusesANewerOne) {
  ErrorSlot err;
  Ehfa_File *file = WriteMarkedLayer(&err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  Eant_FileIO io{file, EANT_ANNOTATION_VERSION, 0, 0, 0};
  // Version 5 is refused by the common part already; the record's reader refuses it too.
  const std::string path = ":ElementList:AntElement_" + std::to_string(info_->elements->id);
  // The record reader starts from the file's current entry, so the file has to stand on the
  // element first.
  ASSERT_NE(nullptr, ehfa_EntrySeek(file, EHFA_PATH, path.c_str(), &err)) << Chain(err.get());
  Eant_FileIO newer{file, 5, 0, 0, 0};
  // The reader refuses the version before it moves to the record, so the next read can start from
  // the same place.
  EXPECT_EQ(nullptr, eant_PolylineRead(&newer, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_PolylineRead", 11, "Invalid annotation layer version number 5"));
  // Version 4 reads the current design, flags included.
  Eant_Polyline *record = eant_PolylineRead(&io, nullptr, &err);
  ASSERT_NE(nullptr, record) << Chain(err.get());
  EXPECT_EQ(5u, record->flags);
  EXPECT_EQ(2, record->lineStyle);
  EXPECT_EQ(1, record->coords->smooth);
  eant_PolylineFree(&record);
  // Version 1 reads the old design: no flags, no smooth flag, the same lines.
  ehfa_EntrySeek(file, EHFA_PARENT, nullptr, &err); // back from the record to the element
  // The file is the same; only the version in the reader's arguments differs. The marks 5 and 1
  // are in the file, yet come out as 0 because the old design has no fields for them.
  Eant_FileIO older{file, 1, 0, 0, 0};
  record = eant_PolylineRead(&older, nullptr, &err);
  ASSERT_NE(nullptr, record) << Chain(err.get());
  EXPECT_EQ(0u, record->flags);
  EXPECT_EQ(2, record->lineStyle);
  EXPECT_EQ(0, record->coords->smooth);
  EXPECT_EQ(Parts(static_cast<Eant_Polyline *>(info_->elements->info)->coords->coords), Parts(record->coords->coords));
  eant_PolylineFree(&record);
  ehfa_FileClose(file, &err);
}

// The bytes each record of a written layer holds are those layers of this version have always
// held: the common part of every element and the record of each vertex type, flags and smooth
// flag included.
TEST_F(VertexLayerTest, WrittenRecordsKeepTheirStoredBytes) {
  ErrorSlot err;
  Ehfa_File *file = WriteMarkedLayer(&err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  struct Case {
    int element;       // its place in the layer
    const char *child; // the record below the element's entry; null: the element's entry
    const char *design;
    // The sizes follow the coordinates at 16 bytes a point: five points and 56 bytes more make
    // 136, eight and 56 make 184, two and 40 make 72. Changing a coordinate, a style or a mark in
    // Fill or WriteMarkedLayer changes the stored bytes and so these values.
    StoredBytes bytes;
  } cases[] = {
      {0, nullptr, "Element_2_Eant", {266, 0xe74ef6afe374875ull}},
      {0, "Polyline Info", "Polyline2", {136, 0x9140afaf9f8ffdebull}},
      {1, nullptr, "Element_2_Eant", {266, 0x95432f73576e514aull}},
      {1, "Polygon Info", "Polygon2", {184, 0xca66a6c68c3eaab7ull}},
      {2, nullptr, "Element_2_Eant", {266, 0xa916e0f0318078bfull}},
      {2, "Point Info", "Point2", {72, 0xb1e940af9c458f49ull}},
  };
  for (const Case &c : cases) {
    const Eant_Element *element = info_->elements;
    for (int i = 0; i < c.element; ++i) element = element->next;
    // Entries are named by element id and not by place, so the place in the case is first turned
    // into an element.
    std::string path = ":ElementList:AntElement_" + std::to_string(element->id);
    if (c.child) path += std::string(":") + c.child;
    SCOPED_TRACE(path);
    // The design tells how the bytes of a record are laid out. It comes from the toolkit's
    // dictionary under the name the case gives, so renaming a design breaks this lookup first.
    const Emif_Design *design = emif_FindDesignByName(data_->dictionary, c.design, nullptr);
    ASSERT_NE(nullptr, design);
    EXPECT_EQ(c.bytes, StoredBytesAt(file, path, design));
  }
  ehfa_FileClose(file, &err);
}

TEST_F(VertexLayerTest, HitTestsOfEachType) {
  Fill();
  Eant_Element *line = info_->elements, *polygon = line->next, *point = polygon->next;
  Egda_BaseData *coord = egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  // One matrix serves all cases; writing through xy moves the point that the next call tests.
  auto *xy = reinterpret_cast<double *>(coord->origin);
  struct Case {
    Eant_Element *element;
    double x, y;
    // The line's hit at (30, 11) is one unit above its vertex (30, 10), just half of its width of
    // 2. The point hits are one unit from a vertex, within the 1.5 of line style 3.
    int32_t hit;
  } cases[] = {
      {polygon, 15, 20, 1}, // between the rings
      {polygon, 30, 31, 0}, // in the hole
      {polygon, 55, 20, 0}, // outside
      {line, 30, 11, 1},    // within the width of 2 of a segment
      {line, 30, 30, 0},
      {point, 5, 56, 1}, // either vertex
      {point, 57, 58, 1},
      {point, 30, 30, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.element->elmType << " at " << c.x << ", " << c.y);
    ErrorSlot err;
    xy[0] = c.x;
    xy[1] = c.y;
    EXPECT_EQ(c.hit, eant_ElementCoordInElement(toolkit_, info_->styleLib, nullptr, nullptr, c.element, nullptr,
                                                conversion_, coord, &err));
    EXPECT_FALSE(err) << Chain(err.get());
  }
  // The polygon tests its stored box first: outside it the rings are never fetched.
  ErrorSlot err;
  auto *record = static_cast<Eant_Polygon *>(polygon->info);
  Eant_VectorData *rings = record->coords;
  // With the rings taken away, a test that went on to fetch them would report an error. (60, 60)
  // is outside the box, so 0 without a report shows that the box alone decided.
  record->coords = nullptr;
  xy[0] = 60;
  xy[1] = 60;
  EXPECT_EQ(0, eant_CoordInPolygonElement(toolkit_, info_->styleLib, nullptr, nullptr, polygon, nullptr, conversion_,
                                          coord, &err));
  EXPECT_FALSE(err) << Chain(err.get());
  // Put back so that the element owns its rings again and frees them with the layer.
  record->coords = rings;
  // Called directly, the polyline's test checks the type itself and answers 0 with a report, so a
  // caller has to look at the error to tell this from a miss.
  EXPECT_EQ(0, eant_CoordInPolylineElement(toolkit_, info_->styleLib, nullptr, nullptr, polygon, nullptr, conversion_,
                                           coord, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_CoordInPolylineElement", 2, "Input element is not a polyline"));
  egda_BaseDataDelete(coord, nullptr);
}

TEST_F(VertexLayerTest, DrawingFailsWithoutAUsableStyleAndMarksPointsOnAPointDevice) {
  Fill();
  ErrorSlot err;
  std::vector<std::pair<int32_t, int32_t>> points;
  // Callbacks not set below stay null.
  Eevg_GrIOInfo device{};
  device.userData = &points;
  device.putPixel = &PixelImage::Put;
  // The lambda captures nothing, since the device takes a plain function pointer. The list to fill
  // comes back through userData.
  device.putPoint = [](void *data, const Eevg_Color *, const int32_t *point, Eerr_ErrorReport **) {
    static_cast<std::vector<std::pair<int32_t, int32_t>> *>(data)->emplace_back(point[0], point[1]);
  };
  SquareDrawing square(&device, 64);
  Eevg_Drawing *drawing = square.drawing;
  ASSERT_NE(nullptr, drawing);
  Eant_Element *line = info_->elements, *polygon = line->next, *point = polygon->next;
  eant_PointElementRender(toolkit_, info_->styleLib, nullptr, nullptr, drawing, point, nullptr, conversion_, &err);
  EXPECT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(2u, points.size()); // one mark per vertex

  // A line style without lines, and no style at all.
  const int32_t bare = eant_LineStyleAddToLibrary(
      eant_LineStyleSetValues(toolkit_, info_->styleLib, nullptr, &err, EANT_KEY_STYLENAME, "bare", 0),
      info_->styleLib, 0, &err);
  // Styles are set in the records directly, as the aim is a state that drawing has to refuse. The
  // point's style exists but holds no lines, code 8; the other two have no style, code 5.
  static_cast<Eant_Point *>(point->info)->lineStyle = bare;
  static_cast<Eant_Polyline *>(line->info)->lineStyle = -1;
  static_cast<Eant_Polygon *>(polygon->info)->fillStyle = -1;
  struct Case {
    Eant_Element *element;
    const char *reporter;
    int32_t code;
  } cases[] = {{point, "eant_PointElementRender", 8},
               {line, "eant_PolylineElementRender", 5},
               {polygon, "eant_PolygonElementRender", 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reporter);
    points.clear();
    eant_ElementRenderElement(toolkit_, info_->styleLib, nullptr, nullptr, drawing, c.element, nullptr, conversion_,
                              &err);
    ASSERT_TRUE(err);
    // The general drawing call adds its own report in front, so the one of the element's type is
    // the next in the chain. The assertion above guards this read of err.
    EXPECT_TRUE(Reported(err->next, c.reporter, c.code, nullptr)) << Chain(err.get());
    EXPECT_TRUE(points.empty());
  }
}

TEST_F(VertexLayerTest, TransformsFoldIntoTheCoordinatesAndOneLineIsReplaced) {
  Fill();
  ErrorSlot err;
  Eant_Element *line = info_->elements;
  // A shift of 10 in x: the first vertex (4, 4) is expected at x = 14. The stored coordinates stay
  // as they are until the transform is folded in.
  Efga_Polynomial *shift = eant_TranslatePolynomialCreate(nullptr, 10, 0, &err);
  eant_PolylineElementSetValues(info_, line, conversion_, &err, EANT_ELEMKEY_XFORMMATRIX, shift, EANT_ELEMKEY_END);
  // The element keeps its own copy of the transform, so this one can go before the coordinates are
  // computed.
  efga_PolynomialDelete(shift, nullptr);
  ASSERT_FALSE(err) << Chain(err.get());
  Efga_CoordinateBlock *map = eant_GetPolylineMapVectorData(line, nullptr, conversion_, nullptr, &err);
  ASSERT_NE(nullptr, map) << Chain(err.get());
  const auto expected = Parts(map);
  EXPECT_EQ(14, expected[0][0]);

  // The bake stores the moved coordinates and resets the transform: the map coordinates stay.
  eant_ElementUpdateInfo(line, conversion_, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  auto *record = static_cast<Eant_Polyline *>(line->info);
  EXPECT_EQ(expected, Parts(record->coords->coords));
  // If the transform were still in place after the fold, the shift would be applied twice and the
  // first x would be 24 instead of 14.
  Efga_CoordinateBlock *again = eant_GetPolylineMapVectorData(line, nullptr, conversion_, nullptr, &err);
  EXPECT_EQ(expected, Parts(again));
  efga_CoordBlockDelete(again, nullptr);

  // Index 2 of two lines changes nothing; index 1 takes the part over.
  Egda_BaseData *part = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  const double xy[] = {1, 2, 3, 4};
  std::memcpy(part->origin, xy, sizeof xy);
  // Indexes start at 0, so 2 is one past the last of two lines. The part is not taken over in this
  // case, and the next call uses it again.
  eant_PolylineElementReplaceVectorDataElement(line, conversion_, part, 2, &err);
  EXPECT_EQ(expected, Parts(record->coords->coords));
  eant_PolylineElementReplaceVectorDataElement(line, conversion_, part, 1, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(expected[0], Parts(record->coords->coords)[0]);
  EXPECT_EQ((std::vector<double>{1, 2, 3, 4}), Parts(record->coords->coords)[1]);
  efga_CoordBlockDelete(map, nullptr);
}

TEST_F(VertexLayerTest, FactoryAndReaderLeaveNothingBehindWhenMemoryRunsOut) {
  using taviron::testing::SweepAllocationFailures;
  Efga_CoordinateBlock *block = Block({{0, 0, 10, 0, 10, 5}, {1, 1, 2, 2}});
  Eant_Element *made = nullptr;
  // No info is passed, so no use counts or callbacks take part and each run starts from the same
  // state.
  const auto madeRuns = SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        made = eant_PolygonElementSetValues(nullptr, nullptr, conversion_, err, EANT_ELEMKEY_NAME, "lake",
                                            EANT_ELEMKEY_POLYGONCOORDS, EANT_LOCAL, block, EANT_ELEMKEY_END);
        return made != nullptr;
      },
      [&] { eant_ElementFreeElement(&made); });
  // A lower bound on the count keeps the sweep from passing because the factory gave up before it
  // allocated much.
  EXPECT_GT(madeRuns.heap, 5);

  Fill();
  ErrorSlot err;
  Ehfa_File *file = WriteLayer(Path("layer.ovr"), toolkit_, info_->elements, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  Eant_FileIO io{file, EANT_ANNOTATION_VERSION, 0, 0, 0};
  // Reading is swept from a layer already written, so failures fall into the reader alone.
  EXPECT_GT(SweepLayerRead(info_, io).heap, 10);
  ehfa_FileClose(file, &err);
  efga_CoordBlockDelete(block, nullptr);
}

TEST_F(VertexLayerTest, AStoredRecordWhosePartsAreNotCoordinatesIsRefused) {
  Fill();
  ErrorSlot err;
  Ehfa_File *file = WriteLayer(Path("layer.ovr"), toolkit_, info_->elements, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  Eant_FileIO io{file, EANT_ANNOTATION_VERSION, 0, 0, 0};
  // The polyline's record rewritten with a part of three rows of bytes.
  Egda_BaseData *part = egda_BaseDataCreate(3, 2, EGDA_TYPE_U8, EGDA_MATRIX, nullptr, &err);
  namespace record = taviron::record;
  using taviron::eant::kPolyline2;
  // This buffer and part are only pointed at by the record built below, so both have to live until
  // ehfa_ObjectWrite has returned.
  record::Entry<taviron::eant::kVectorData2.size> coords; // local data, not smoothed
  taviron::eant::StoredMatrices(coords.Data()) = {1, part};
  const Eant_Polyline line{0, 2, nullptr};
  record::Entry<kPolyline2.size> stored;
  record::PutVersion(kPolyline2, &line, stored.Data());
  // The line above has null coordinates, so the pointer to the stored vector data is put in after
  // the record has been filled from it; in the other order the null could overwrite it.
  record::StoredAt<void *>(kPolyline2, taviron::eant::kVertexCoords, stored.Data()) = coords.Data();
  // The layer's file has its own dictionary, and an object is written by a design found there.
  const Emif_Design *design = eant_PutDesignInDictionary(data_, "Polyline2", file->dictionary, &err);
  const std::string path = ":ElementList:AntElement_" + std::to_string(info_->elements->id) + ":Polyline Info";
  ASSERT_NE(nullptr, ehfa_EntrySeek(file, EHFA_PATH, path.c_str(), &err)) << Chain(err.get());
  ASSERT_NE(nullptr, ehfa_ObjectWrite(file, nullptr, nullptr, "Polyline2", EHFA_OVERWRITE, stored.Data(), design, &err))
      << Chain(err.get());
  egda_BaseDataDelete(part, nullptr);
  // Back to the root, so that the read starts where a reader of a fresh file would.
  ehfa_EntrySeek(file, EHFA_PATH, ":", &err);
  EXPECT_EQ(nullptr, eant_ElementListRead(info_, &io, ":ElementList", EHFA_CHILD_OF, &err));
  const std::string named = "Error returned from readElement for element " + std::to_string(info_->elements->id);
  EXPECT_TRUE(Reported(err.get(), "eant_ElementListRead", 3, named.c_str()));
  std::string chain = Chain(err.get());
  // The list's report names the element and the chain goes down to the check that refused it.
  // Three rows of bytes would otherwise be taken for pairs of doubles.
  EXPECT_NE(std::string::npos, chain.find("eant_VectorDataCopyFromPrivate2 #7: Invalid coordinates in stored vector data"))
      << chain;
  ehfa_FileClose(file, &err);
}

TEST_F(VertexLayerTest, ReprojectionMovesOnlyElementsPlacedInMapCoordinates) {
  Fill();
  ErrorSlot err;
  Eant_Element *line = info_->elements, *polygon = line->next;
  eant_ElementSetUnits(line, EEVG_MAP, "meters", &err);
  // The polygon is placed on the output page, so a change of the map projection must not move it.
  eant_ElementSetUnits(polygon, EEVG_OUTPUT, "meters", &err);
  const auto lineBefore = Parts(static_cast<Eant_Polyline *>(line->info)->coords->coords);
  const auto polygonBefore = Parts(static_cast<Eant_Polygon *>(polygon->info)->coords->coords);
  Efga_Polynomial *shift = eant_TranslatePolynomialCreate(nullptr, 100, 0, &err);
  _exfr_XForm *xform = exfr_XFormCreate(shift, 0, &err);
  ASSERT_NE(nullptr, xform) << Chain(err.get());
  for (Eant_Element *e : {line, polygon}) {
    // Both elements get the same call, and the one on the page is passed over without an error, so
    // a caller need not sort the elements first. The same conversion is given twice, which leaves
    // the shift as the one cause of movement.
    eant_ElementTransformMap(e, xform, conversion_, conversion_, "feet", nullptr, &err);
    EXPECT_FALSE(err) << Chain(err.get());
  }
  const auto lineAfter = Parts(static_cast<Eant_Polyline *>(line->info)->coords->coords);
  EXPECT_EQ(lineBefore[0][0] + 100, lineAfter[0][0]);
  EXPECT_EQ(lineBefore[0][1], lineAfter[0][1]);
  // The unit name changes to feet, but the numbers get no factor for it: 4 becomes 104 through the
  // shift alone. The transform has to contain any change of unit.
  EXPECT_STREQ("feet", line->positionUnits->units.data);
  EXPECT_EQ(polygonBefore, Parts(static_cast<Eant_Polygon *>(polygon->info)->coords->coords));
  EXPECT_STREQ("meters", polygon->positionUnits->units.data);
  // Converting to map units places the polygon in the conversion's map units.
  eant_ElementConvertToMap(polygon, conversion_, &err);
  EXPECT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(EEVG_MAP, polygon->positionUnits->coordSys);
  // The conversion is one to one in meters with no offset, so changing the system leaves the
  // numbers as they were.
  EXPECT_EQ(polygonBefore, Parts(static_cast<Eant_Polygon *>(polygon->info)->coords->coords));
  exfr_XFormFree(&xform, nullptr);
  efga_PolynomialDelete(shift, nullptr);
}

TEST_F(VertexLayerTest, PrintingNamingCountingAndSelectingTheStyle) {
  Fill();
  ErrorSlot err;
  Eant_Element *line = info_->elements, *polygon = line->next, *point = polygon->next;
  {
    CapturedOutput out;
    eant_PointPrint(static_cast<Eant_Point *>(point->info), &err);
    // Each part is a heading with its index, followed by one line per vertex.
    EXPECT_EQ("lineStyle - 3\nCoordinates:\n  Element 0:\n    5, 55\n    58, 58\n", out.Out());
  }
  Eant_ElementInfo counts{};
  struct Case {
    Eant_Element *element;
    const char *name;
    int32_t kind;
  } cases[] = {{line, "Polyline", 2}, {polygon, "Polygon", 4}, {point, "Point", 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const char *name = eant_ElementGetTypeString(c.element, &err);
    EXPECT_STREQ(c.name, name);
    // The name is a heap string the caller owns, despite its const type, so the const is cast away
    // to free it.
    emsc_HeapFree(const_cast<char *>(name));
    eant_ElementIncrementCount(c.element, &counts, &err);
    EXPECT_EQ(1, eant_ElementCanBeFlipped(c.element, &err));
    // The result depends on the style a type is drawn with: 2 for the polyline and the point,
    // which use a line style, 4 for the polygon with its fill style.
    EXPECT_EQ(c.kind, eant_ElementSelectSingleStyleOnly(info_, c.element, 0, &err));
    EXPECT_FALSE(err) << Chain(err.get());
  }
  // The counts add up over the three calls, so the record has to start at zero, and each element
  // counts once in the total and once under its type.
  EXPECT_EQ(3, counts.total);
  EXPECT_EQ(1, counts.polylines);
  EXPECT_EQ(1, counts.polygons);
  EXPECT_EQ(1, counts.points);
}

} // namespace
