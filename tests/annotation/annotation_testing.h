// Shared by the annotation tests (beside the shared kit): a fixture that starts the package on the
// process's toolkit record and checks the heap, scratch files, and a test-only element type.
#ifndef TAVIRON_TESTS_ANNOTATION_TESTING_H
#define TAVIRON_TESTS_ANNOTATION_TESTING_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eant.h"
#include "eant_elementtype_internal.h"
#include "ecfg.h"
#include "eerr.h"
#include "ehfa.h"
#include "emif.h"
#include "emsc.h"
#include "eprf.h"
#include "eprj.h"
#include "eudo.h"
#include "annotation_package.h"
#include "canvas_testing.h"
#include "font_testing.h"
#include "projection_record.h"
#include "taviron_testing.h"


namespace taviron::annotation::testing {

using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

// Checks that a test gives back every block of the heap it took.
class HeapTest : public ::testing::Test {
protected:
  void SetUp() override { live_ = emsc_TestLiveBlocks(); }
  void TearDown() override { EXPECT_EQ(live_, emsc_TestLiveBlocks()) << "blocks left on the heap"; }
  int64_t live_ = 0;
};

// The package started on the process's toolkit record for each test and freed after it. The
// preferences come from an empty directory, so the package takes their defaults.
class PackageTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("NORIX_PREFERENCES_PATH", Dir().c_str(), 1);
    WritePreferences();
    ASSERT_NO_FATAL_FAILURE(taviron::testing::StartAnnotationPackage(toolkit_)); // preferences from Dir()
    data_ = static_cast<Eant_InitData *>(toolkit_->annotationData);
    ASSERT_NE(nullptr, data_);
    live_ = emsc_TestLiveBlocks();
  }
  // The blocks of the heap are those the test started with (the package's own included).
  ::testing::AssertionResult HeapAsAtStart() const {
    const int64_t live = emsc_TestLiveBlocks();
    if (live == live_) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << live - live_ << " blocks more than at the start";
  }
  void TearDown() override { taviron::testing::EndAnnotationPackage(toolkit_); }
  // The preference files a test starts with (none by default).
  virtual void WritePreferences() {}
  const std::filesystem::path &Dir() const { return dir_.path(); }
  std::string Path(const std::string &name) const { return dir_ / name; }

  taviron::testing::TempDir dir_{"taviron_eant"};
  Eint_InitToolkitData *toolkit_ = nullptr;
  Eant_InitData *data_ = nullptr;
  int64_t live_ = 0;
};

// The package with a conversion of one paper meter to the map meter (conversion_), freed after each
// test; the heap's blocks at the start include it.
class ConversionTest : public PackageTest {
protected:
  void SetUp() override {
    PackageTest::SetUp();
    ErrorSlot err;
    conversion_ = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "meters", "meters", &err);
    ASSERT_NE(nullptr, conversion_) << Chain(err);
    live_ = emsc_TestLiveBlocks();
  }
  void TearDown() override {
    eant_CoordSysConversionFree(&conversion_);
    PackageTest::TearDown();
  }
  Eant_CoordSysConversion *conversion_ = nullptr;
};

// The package with an annotation info of its own (info_, initialised) and a conversion the test
// may make (conversion_), both freed after each test.
class InfoTest : public PackageTest {
protected:
  void SetUp() override {
    PackageTest::SetUp();
    ErrorSlot err;
    info_ = eant_AnnotationInfoCreate(toolkit_, &err);
    eant_AnnotationInfoInit(info_, nullptr, nullptr, &err);
    ASSERT_FALSE(err) << Chain(err);
  }
  void TearDown() override {
    eant_CoordSysConversionFree(&conversion_);
    eant_AnnotationInfoFree(&info_);
    PackageTest::TearDown();
  }

  // A colour of the given red, green and blue added to the info's library; its number.
  int32_t AddColor(int32_t red, int32_t green, int32_t blue, ErrorSlot &err) {
    return eant_ColorAddToLibrary(
        eant_ColorSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_RGB, red, green, blue, 0), info_->styleLib, 0,
        &err);
  }

  Eant_AnnotationInfo *info_ = nullptr;
  Eant_CoordSysConversion *conversion_ = nullptr;
};

#ifdef TAVIRON_LOADS_FREETYPE_SERVER
// An annotation info whose texts are measured and drawn by the FreeType font server: the DejaVu
// faces, and the default font of text styles ("galaxy.otl", what texts outside a layer are
// measured with) served from DejaVu Sans. For the programs that load the server.
class FontInfoTest : public InfoTest {
protected:
  static void SetUpTestSuite() { fonts_ = new taviron::testing::GalaxyFonts; }
  static void TearDownTestSuite() {
    delete fonts_;
    fonts_ = nullptr;
  }
  static inline taviron::testing::GalaxyFonts *fonts_ = nullptr;
};
#endif

// The shapes' fixture: an annotation info with a meter conversion, a blue line of width 1 map unit
// (line_) and green fill styles in it: filled and outlined (filled_), outlined only (outlined_),
// neither (bare_); a one-point coordinate matrix for the hit tests (Hit). The layer keeps what
// its first element makes it keep: WarmUp makes and frees one of each drawn style before the heap
// is counted.
class ShapeStylesTest : public InfoTest {
protected:
  void SetUp() override {
    InfoTest::SetUp();
    if (HasFatalFailure()) return;
    ErrorSlot err;
    const int32_t blue = AddColor(0, 0, 255, err), green = AddColor(0, 160, 0, err);
    line_ = eant_LineStyleAddToLibrary(eant_LineStyleSetValues(toolkit_, info_->styleLib, nullptr, &err,
                                                               EANT_KEY_STYLENAME, "shore", EANT_KEY_STYLEUNITS,
                                                               EEVG_MAP, "meters", EANT_KEY_OVERLINE, 0, 1.0, blue, 0),
                                       info_->styleLib, 0, &err);
    filled_ = AddFill(err, EANT_KEY_FILL, 1, green, EANT_KEY_TRACE, 1, line_, 0);
    outlined_ = AddFill(err, EANT_KEY_FILL, 0, green, EANT_KEY_TRACE, 1, line_, 0);
    bare_ = AddFill(err, EANT_KEY_FILL, 0, green, EANT_KEY_TRACE, 0, line_, 0);
    ASSERT_FALSE(err) << Chain(err.get());
    conversion_ = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "meters", "meters", &err);
    ASSERT_NE(nullptr, conversion_);
    coord_ = egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &err);
    for (int32_t style : {filled_, outlined_}) WarmUp(style);
    live_ = emsc_TestLiveBlocks();
  }
  void TearDown() override {
    egda_BaseDataDelete(coord_, nullptr);
    InfoTest::TearDown();
  }
  virtual void WarmUp(int32_t style) = 0;
  template <class... Values> int32_t AddFill(ErrorSlot &err, Values... values) {
    return eant_FillStyleAddToLibrary(
        eant_FillStyleSetValues(toolkit_, info_->styleLib, nullptr, &err, EANT_KEY_STYLENAME,
                                ("fill" + std::to_string(++fills_)).c_str(), values...),
        info_->styleLib, 0, &err);
  }
  // Whether the element holds the point (x, y), through the element dispatcher.
  int32_t Hit(Eant_Element *element, double x, double y, Eerr_ErrorReport **err) {
    At(0) = x;
    At(1) = y;
    return eant_ElementCoordInElement(toolkit_, info_->styleLib, nullptr, nullptr, element, nullptr, conversion_,
                                      coord_, err);
  }
  double &At(int32_t row) { return reinterpret_cast<double *>(coord_->origin)[row]; }

  int32_t line_ = -1, filled_ = -1, outlined_ = -1, bare_ = -1, fills_ = 0;
  Egda_BaseData *coord_ = nullptr;
};

// A numbered projection's record (no parameters set) on the WGS 84 spheroid.
inline Eprj_ProParameters *Projection(int32_t number, int32_t zone) {
  return taviron::testing::ProjectionRecord(number, zone);
}

// ---- Layers and their stored bytes ----

// A new layer file at path whose element list (of the current version, written with
// `versionFlags`) holds `elements`, left open; null after a failure, its report in err.
inline Ehfa_File *WriteLayer(const std::string &path, Eint_InitToolkitData *toolkit, Eant_Element *elements,
                             Eerr_ErrorReport **err, int32_t versionFlags = 0) {
  Ehfa_File *file = ehfa_FileCreate(path.c_str(), toolkit, err);
  if (!file) return nullptr;
  Eant_FileIO io{file, EANT_ANNOTATION_VERSION, versionFlags, 0, 0};
  eant_ElementNodeAndListWrite(&io, nullptr, EANT_ELEMENTLIST, "layer", elements, err);
  if (!*err) return file;
  ehfa_FileClose(file, nullptr);
  return nullptr;
}

// The names of the children of a node of a hierarchical file, in order, each followed by a space
// ("?" when the file cannot be opened).
inline std::string Children(const std::string &file, const char *path, Eint_InitToolkitData *toolkit) {
  Ehfa_File *f = ehfa_FileOpen(file.c_str(), "r", toolkit, nullptr);
  if (!f) return "?";
  std::string names;
  if (ehfa_EntrySeek(f, EHFA_PATH, path, nullptr) && ehfa_EntrySeek(f, EHFA_FIRST_CHILD, nullptr, nullptr)) {
    do names += std::string(f->currentEntry->name) + " ";
    while (ehfa_EntrySeek(f, EHFA_NEXT, nullptr, nullptr));
  }
  ehfa_FileClose(f, nullptr);
  return names;
}

// The element list of a layer file (as WriteLayer leaves it) read with each allocation failing in
// turn; the counts of the sweep.
inline taviron::testing::SweepCounts SweepLayerRead(Eant_AnnotationInfo *info, Eant_FileIO &io) {
  Eant_Element *read = nullptr;
  taviron::testing::SweepOptions options;
  options.prepare = [&] { ehfa_EntrySeek(io.file, EHFA_PATH, ":", nullptr); };
  return taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        read = eant_ElementListRead(info, &io, ":ElementList", EHFA_CHILD_OF, e);
        if (read && *e) eant_ElementListFree(&read); // a list cut short by a failure
        return read != nullptr && !*e;
      },
      [&] { eant_ElementListFree(&read); }, options);
}

// FNV-1a of bytes.
inline uint64_t Fnv(const uint8_t *bytes, std::size_t size) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
  return hash;
}

// What a writer stored in the entry at `path`: the record read by the package's design of that
// name and encoded again, as its size in bytes and their FNV-1a hash ({-1, 0} when it cannot be
// read).
struct StoredBytes {
  int32_t size = -1;
  uint64_t hash = 0;
  bool operator==(const StoredBytes &) const = default;
};
inline StoredBytes StoredBytesAt(Ehfa_File *file, const std::string &path, const Emif_Design *design) {
  StoredBytes stored;
  void *record = ehfa_ObjectRead(file, path.c_str(), nullptr, EHFA_PATH_PEEK, nullptr, design, nullptr);
  if (!record) return stored;
  uint8_t *bytes = nullptr;
  if (emif_ObjectEncode(design, record, &bytes, &stored.size, nullptr) == 0)
    stored.hash = Fnv(bytes, static_cast<std::size_t>(stored.size));
  else
    stored.size = -1;
  emsc_HeapFree(bytes);
  emif_ObjectFree(design, record);
  return stored;
}
inline std::ostream &operator<<(std::ostream &out, const StoredBytes &stored) {
  return out << "{" << stored.size << ", 0x" << std::hex << stored.hash << std::dec << "ull}";
}

using taviron::testing::Canvas;

// A drawing of size x size pixels over the world (0, 0) to (size - 1, size - 1), line widths in
// units of 3 pixels, put through `device`; freed with it (null after a failed check).
struct SquareDrawing {
  Eevg_Coord lowerLeft{0, 0}, upperRight;
  Eevg_Drawing *drawing = nullptr;

  SquareDrawing(Eevg_GrIOInfo *device, int32_t size) : upperRight{size - 1.0, size - 1.0} {
    ErrorSlot err;
    Eevg_DeviceInfo description{};
    description.width = description.height = size;
    description.lineWidthUnit = 3;
    description.colorMode = EEVG_TRUECOLOR;
    Eevg_WorldInfo world{&lowerLeft, &upperRight};
    drawing = eevg_DrawingInit(eevg_Init(&err), &description, &world, device, &err);
    EXPECT_NE(nullptr, drawing) << Chain(err);
  }
  ~SquareDrawing() { eevg_DrawingFree(&drawing, nullptr); }
  SquareDrawing(const SquareDrawing &) = delete;
  SquareDrawing &operator=(const SquareDrawing &) = delete;
};

// A 64 x 64 image its device paints into: 0xffRRGGBB where painted, 0 elsewhere.
struct PixelImage {
  static constexpr int32_t kSize = 64;
  std::vector<uint32_t> pixels = std::vector<uint32_t>(kSize * kSize, 0);
  Eevg_GrIOInfo device{};
  PixelImage() {
    device.userData = this;
    device.putPixel = &Put;
  }
  PixelImage(const PixelImage &) = delete;
  PixelImage &operator=(const PixelImage &) = delete;
  static void Put(void *data, const Eevg_Color *color, const double *position, Eerr_ErrorReport **) {
    auto *image = static_cast<PixelImage *>(data);
    const int32_t x = static_cast<int32_t>(position[0]), y = static_cast<int32_t>(position[1]);
    if (x < 0 || y < 0 || x >= kSize || y >= kSize) return;
    image->pixels[y * kSize + x] = 0xff000000u | (color->red << 16) | (color->green << 8) | color->blue;
  }
};

// The layer drawn into a 64 x 64 image of the world (0, 0) - (63, 63); empty when no drawing could
// be made.
inline std::vector<uint32_t> DrawLayer(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion) {
  ErrorSlot err;
  PixelImage image;
  SquareDrawing square(&image.device, PixelImage::kSize);
  if (!square.drawing) return {};
  eant_AnnotationRender(info, nullptr, conversion, square.drawing, &err);
  EXPECT_FALSE(err) << Chain(err.get());
  return image.pixels;
}

// ---- A test-only element type ----
// Its record is a value and an axis-aligned box in the element's own space; the type computes its
// corners from that box carried through the element's transform. It is written as the element's
// entry with one child "Test Info" and counts what the tests watch: frees, renders (ids in order)
// and calls of its optional slots. TestElementType registers its reader with the package for the
// life of a test.

struct TestRecord {
  int32_t value;
  double x0, y0, x1, y1;
};

inline int testElementFrees = 0;
inline std::vector<int32_t> testRendered; // ids of the elements rendered, in order
inline int testSetLineStyleCalls = 0;
inline int32_t testFailValue = -1000; // a record of this value makes the copy, render and write slots fail

// The design of the type's entry "Test Info".
inline const Emif_Design *TestRecordDesign() {
  static const Emif_Design *design = emif_DesignCreate(nullptr, "TestElement_Eant", nullptr, EMIF_TYPE_S32, "value",
                                                       EMIF_TYPE_F64, "x0", EMIF_TYPE_F64, "y0", EMIF_TYPE_F64, "x1",
                                                       EMIF_TYPE_F64, "y1", 0);
  return design;
}

struct TestType {
  static TestRecord &Record(Eant_Element *element) { return *static_cast<TestRecord *>(element->info); }

  static void Free(Eant_Element **element) {
    if (!element || !*element) return;
    ++testElementFrees;
    eant_ElementListFree(&(*element)->child);
    emsc_HeapFree((*element)->info);
    eant_ElementFree(element);
  }
  static Eant_Element *Copy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) {
    if (Record(source).value == testFailValue) {
      *err = eerr_CreateErrorReport("TestType::Copy", 1, 2, nullptr, "refused");
      return target;
    }
    Eant_Element *copy = eant_ElementCopy(source, target, err);
    if (!copy || *err) return copy;
    if (!copy->info && !(copy->info = emsc_HeapMalloc(sizeof(TestRecord)))) {
      *err = eerr_CreateErrorReport("TestType::Copy", 2, 2, nullptr, "out of memory");
      return copy;
    }
    Record(copy) = Record(source);
    return copy;
  }
  static void ReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) {
    eant_ElementReplaceValues(source, target, err);
    if (*err) return;
    if (!target->info && !(target->info = emsc_HeapMalloc(sizeof(TestRecord)))) {
      *err = eerr_CreateErrorReport("TestType::ReplaceValues", 1, 2, nullptr, "out of memory");
      return;
    }
    Record(target) = Record(source);
  }
  static void Print(Eant_Element *element, Eerr_ErrorReport **err) { eant_ElementPrint(element, err); }
  static void Render(Eint_InitToolkitData *, Eant_StyleLibrary *, Eant_SymbolLibrary *, Eant_Criteria *,
                     Eevg_Drawing *, Eant_Element *element, _exfr_XForm *, Eant_CoordSysConversion *,
                     Eerr_ErrorReport **err) {
    if (Record(element).value == testFailValue) {
      *err = eerr_CreateErrorReport("TestType::Render", 1, 2, nullptr, "refused");
      return;
    }
    testRendered.push_back(element->id);
  }
  static Egda_BaseData *CalculateBbox(Eant_Element *element, _exfr_XForm *, Eant_CoordSysConversion *,
                                      Eerr_ErrorReport **err) {
    const TestRecord &r = Record(element);
    Egda_BaseData *corners = egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, err);
    if (!corners) return nullptr;
    const double xs[4] = {r.x0, r.x0, r.x1, r.x1}, ys[4] = {r.y0, r.y1, r.y1, r.y0};
    auto *values = reinterpret_cast<double *>(corners->origin);
    for (int c = 0; c < 4; ++c) {
      values[2 * c] = xs[c];
      values[2 * c + 1] = ys[c];
    }
    if (element->xformMatrix) efga_PolyTransCoords(corners, corners, element->xformMatrix, 0, err);
    return corners;
  }
  static void SetLineStyle(Eant_AnnotationInfo *, Eant_Element *, Eant_Style *, Eerr_ErrorReport **) {
    ++testSetLineStyleCalls;
  }
  static void IncrementCount(Eant_Element *, Eant_ElementInfo *counts, Eerr_ErrorReport **) {
    ++counts->total;
    ++counts->polylines;
  }
  static const char *TypeString(Eant_Element *, Eerr_ErrorReport **) { return "Test"; }
  static int32_t CanBeFlipped(Eant_Element *, Eerr_ErrorReport **) { return 1; }
  static void Write(Eant_FileIO *fileIO, const char *path, int32_t position, Eant_Element *element,
                    Eerr_ErrorReport **err) {
    if (Record(element).value == testFailValue) {
      *err = eerr_CreateErrorReport("TestType::Write", 1, 2, nullptr, "refused");
      return;
    }
    eant_ElementWrite(fileIO, path, position, element, err);
    if (*err) return;
    if (!ehfa_ObjectWrite(fileIO->file, nullptr, "Test Info", "TestElement_Eant", EHFA_CHILD, element->info,
                          TestRecordDesign(), err))
      return;
    ehfa_EntrySeek(fileIO->file, EHFA_PARENT, nullptr, err);
  }
  static void Read(Eant_AnnotationInfo *, Eant_FileIO *fileIO, Eant_Element *element, Eerr_ErrorReport **err) {
    auto *record = static_cast<TestRecord *>(
        ehfa_ObjectRead(fileIO->file, nullptr, "Test Info", EHFA_CHILD_NAMED, nullptr, TestRecordDesign(), err));
    if (!record) return;
    element->info = record;
    element->functions = &Table();
    if (fileIO->versionFlags == 0) ehfa_EntrySeek(fileIO->file, EHFA_PARENT, nullptr, err);
  }

  static const Eant_ElementFunctions &Table() {
    static const Eant_ElementFunctions table = [] {
      Eant_ElementFunctions t{};
      t.copyElement = &Copy;
      t.printElement = &Print;
      t.renderElement = &Render;
      t.free = &Free;
      t.writeElement = &Write;
      t.setLineStyle = &SetLineStyle;
      t.calculateBbox = &CalculateBbox;
      t.replaceValues = &ReplaceValues;
      t.incrementCount = &IncrementCount;
      t.getTypeString = &TypeString;
      t.canBeFlipped = &CanBeFlipped;
      return t;
    }();
    return table;
  }
};

// The test type takes the place of the package's polyline (or of another code) while it lives,
// registered as the package's types are; with a table, elements the package makes itself of that
// code get the table.
class TestElementType {
public:
  explicit TestElementType(int32_t code = EANT_POLYLINE,
                           int32_t (*checkForSmartData)(Eant_Element *, Eerr_ErrorReport **) = nullptr,
                           const Eant_ElementFunctions *functions = nullptr)
      : type_{functions, &TestType::Read, checkForSmartData},
        registration_(taviron::eant::kElementTypes.name, code, "test", &type_) {}

private:
  taviron::eant::ElementType type_;
  taviron::lower::KindRegistration registration_;
};

// A new element of the test type (type code of a polyline unless given) with its record, made by
// eant_ElementCreate (an id from the info's header when it has one); null on failure.
inline Eant_Element *NewTestElement(int32_t value, Eant_AnnotationInfo *info = nullptr, int32_t type = EANT_POLYLINE) {
  Eant_Element *element = eant_ElementCreate(info, nullptr);
  auto *record = static_cast<TestRecord *>(emsc_HeapMalloc(sizeof(TestRecord)));
  if (!element || !record) {
    emsc_HeapFree(record);
    eant_ElementFree(&element);
    return nullptr;
  }
  *record = {value, 0, 0, 1, 1};
  element->elmType = type;
  element->functions = &TestType::Table();
  element->info = record;
  eant_CharStrCreate("test element", &element->name, nullptr);
  return element;
}

// Links the elements into a list in the order given and returns its first element.
inline Eant_Element *Linked(std::initializer_list<Eant_Element *> elements) {
  Eant_Element *first = nullptr, *last = nullptr;
  for (Eant_Element *element : elements) {
    element->previous = last;
    (last ? last->next : first) = element;
    last = element;
  }
  return first;
}

// Hangs the children (a list) below the group.
inline void Adopt(Eant_Element *group, std::initializer_list<Eant_Element *> children) {
  group->child = Linked(children);
  for (Eant_Element *child : children) child->parent = group;
}

// An annotation info built by hand around a header (no header when asked), freed with what it
// holds: elements, header, measuring drawing and callbacks.
struct TestInfo {
  Eant_AnnotationInfo info{};
  explicit TestInfo(bool header = true) {
    if (header) info.antHead = eant_AntHeaderCreate(nullptr);
  }
  ~TestInfo() {
    eant_SelectedElementListFree(&info.selectedElements);
    eant_ElementListFree(&info.elements);
    eant_AntHeaderFree(&info.antHead);
    eevg_DrawingFree(&info.fakeDrawing, nullptr);
    for (Eant_Callback *&list : info.callbacks) eant_CallbackFree(&list);
  }
  TestInfo(const TestInfo &) = delete;
  TestInfo &operator=(const TestInfo &) = delete;
  Eant_AnnotationInfo *operator->() { return &info; }
  Eant_AnnotationInfo *get() { return &info; }
};

// An undo stack hung on an info for the life of a test, with one transaction open; freed (every
// transaction purged) and taken off the info at its end.
struct TestUndoStack {
  Eant_AnnotationInfo *info;
  Eudo_UndoStack *stack = nullptr;
  explicit TestUndoStack(Eant_AnnotationInfo *undoInfo, int32_t undoFlag = 1) : info(undoInfo) {
    Open();
    info->undoStack = stack;
    info->undoFlag = undoFlag;
  }
  ~TestUndoStack() {
    eudo_UndoStackPurgeAll(stack);
    edlm_FreeList(stack);
    info->undoStack = nullptr;
    info->undoFlag = 0;
  }
  TestUndoStack(const TestUndoStack &) = delete;
  TestUndoStack &operator=(const TestUndoStack &) = delete;
  // A new transaction on top; the area its undo damaged goes to `damaged` ({} when none).
  void Open(const char *name = "edit") {
    stack = eudo_UndoStackStartNewTransaction(stack, name, 0, &Finished, nullptr);
  }
  static inline std::vector<double> damaged;
  static void Finished(int32_t, Evec_Bbox *box, Eerr_ErrorReport **) {
    damaged.clear();
    if (box)
      for (int32_t i = 0; i < 4; ++i) damaged.push_back(reinterpret_cast<const double *>(box->origin)[i]);
  }
  // The top transaction undone with recording off, as an editor does.
  void Undo(Eerr_ErrorReport **err) {
    const int32_t flag = info->undoFlag;
    info->undoFlag = 0;
    eudo_UndoStackUndoLastTransaction(stack, err);
    info->undoFlag = flag;
  }
  // The items of the top transaction whose undo is the callback.
  int32_t Items(Eudo_UndoFunction undo) const {
    Eudo_UndoTransaction *top = eudo_UndoStackTop(stack);
    int32_t count = 0;
    for (int32_t i = 0; i < eudo_UndoTransactionCount(top); ++i)
      count += eudo_UndoTransactionItem(top, i)->undoCallback == undo;
    return count;
  }
  int32_t Items() const { return eudo_UndoTransactionCount(eudo_UndoStackTop(stack)); }
};

} // namespace taviron::annotation::testing

#endif
