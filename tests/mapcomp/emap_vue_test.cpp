/*
 * Saves map compositions into hierarchical files and checks what comes back when they are read.
 * Builder functions make a composition in memory, emap_CompositionWrite stores it under its own
 * name, ReadBack opens the file and rebuilds it, and the ExpectSame functions compare the two
 * field by field. Tests of the reader damage the stored file between these steps through Rewrite,
 * DeleteEntry and SetLayerType. Other tests kill the writing process, let allocations fail or save
 * again in the middle of a read, and then require a whole composition or a reported failure. Entry
 * look-ups move a position kept by the open file, so the order of the seeks matters throughout.
 */
#include "emap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "crash_testing.h"
#include "egda_pixel.h"
#include "emap_vue_internal.h"
#include "emsc.h"
#include "internal.h"
#include "ownership.h"
#include "projection_record.h"
#include "taviron_testing.h"

namespace {

namespace emap = taviron::emap;
namespace lower = taviron::lower;
namespace record = taviron::record;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
using Composition = lower::Owned<Emap_Composition, emap_CompositionDelete>;

// The newest report is the reporter's warning (severity 1) of that code and message.
::testing::AssertionResult Warned(const Eerr_ErrorReport *report, const char *reporter, int32_t code,
                                  const char *message) {
  // Null texts are turned into empty strings first, because a std::string cannot be built from a
  // null pointer. A null report is a mismatch and not a crash.
  if (!report || std::string(report->reporter ? report->reporter : "") != reporter || report->code != code ||
      std::string(report->message ? report->message : "") != message || report->severity != EERR_WARNING)
    return ::testing::AssertionFailure() << "got " << taviron::testing::Chain(report);
  return ::testing::AssertionSuccess();
}
::testing::AssertionResult Warned(const ErrorSlot &slot, const char *reporter, int32_t code, const char *message) {
  return Warned(slot.get(), reporter, code, message);
}
using File = lower::Owned<Ehfa_File, ehfa_FileClose>;

class VueTest : public taviron::testing::FolderTest {
protected:
  // The search path and the corrections of file names belong to the library and outlive a test
  // object. They are reset here so that a directory added by one test cannot help the next one
  // find its files. The base class comes last, as the folder is its own.
  void TearDown() override {
    efio_FileNameVerifyAddDefaultPath(nullptr, nullptr);
    efio_FileNameCorrect(nullptr, nullptr, nullptr, nullptr, nullptr);
    FolderTest::TearDown();
  }
};

// ---- Building compositions ---------------------------------------------------------------------

char *Dup(const char *text) { return estr_Duplicate(text); }

// Gives each cell its own value, start + r * columns + c, so that a transposed or shifted table
// shows up in the comparison. Table(3, 3, 0.5) has 0.5 + 1 * 3 + 2 = 5.5 in row 1, column 2. One
// column makes a table, more make a matrix. The cells are doubles, which ExpectSameTable counts
// on.
Egda_BaseData *Table(int32_t rows, int32_t columns, double start) {
  Egda_BaseData *m = egda_BaseDataCreate(rows, columns, EGDA_TYPE_F64, columns == 1 ? EGDA_TABLE : EGDA_MATRIX,
                                         nullptr, nullptr);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < columns; ++c) lower::At<double>(*m, r, c) = start + r * columns + c;
  return m;
}

// Writes into the buffer the structure already has, so the text and its terminator must fit in it.
// The test of overlong names replaces the buffer by a new block for this reason.
void SetName(char *buffer, const char *text) { std::strcpy(buffer, text); }

// Appends a node of the kind to the frame's list.
Emap_Layer *AddLayer(Emap_Frame *frame, Emap_LayerKind kind, void *data, int32_t temporary = 0) {
  // The data must be the structure that belongs to the kind: ExpectSameLayer and the library see a
  // void pointer and go by the kind alone. From here on the data hangs on the node and goes with
  // the composition, so callers do not free it.
  Emap_Layer *node = emap_LayerCreate(1, nullptr);
  node->kind = kind;
  node->data = data;
  node->temporary = temporary;
  // Points at the link to be filled and not at a node, so an empty list needs no case of its own:
  // at is then still the address of frame->layers and previous is null.
  Emap_Layer **at = &frame->layers;
  Emap_Layer *previous = nullptr;
  while (*at) {
    previous = *at;
    at = &(*at)->next;
  }
  node->previous = previous;
  *at = node;
  return node;
}

Emap_AnnotationLayer *Annotation(const char *name, int32_t coordType) {
  Emap_AnnotationLayer *a = emap_AnnotationLayerCreate(1, nullptr);
  SetName(a->name, name);
  a->coordType = coordType;
  return a;
}

// The symbology is copied to the heap, as the layer holds a pointer and not a buffer for it.
// Without one the pointer is null, which Text later reads as an empty string.
Emap_VectorLayer *Vector(const char *name, const char *symbology = nullptr) {
  Emap_VectorLayer *v = emap_VectorLayerCreate(1, nullptr);
  SetName(v->name, name);
  v->symbology = symbology ? Dup(symbology) : nullptr;
  return v;
}

Emap_TrueColorLayer *TrueColor(const char *red, const char *green, const char *blue) {
  Emap_TrueColorLayer *t = emap_TrueColorLayerCreate(1, nullptr);
  SetName(t->redName, red);
  SetName(t->greenName, green);
  SetName(t->blueName, blue);
  return t;
}

// The values differ from field to field, so that two fields swapped in storage are noticed. The
// clip values are the corner opposite the origin and not a size: from 1000, 2000 to 3000, 4000 the
// frame covers 2000 by 2000 meters. The scale is a ratio, stored as its reciprocal.
Emap_Frame *Frame(uint16_t id, const char *name) {
  Emap_Frame *f = emap_FrameCreate(1, nullptr);
  f->id = id;
  SetName(f->name, name);
  f->x = 0.02;
  f->y = 0.03;
  f->width = 0.1;
  f->height = 0.08;
  f->scale = 0.0001;
  emif_EmifStringFromString(&f->paperUnits, "centimeters");
  f->originX = 1000;
  f->originY = 2000;
  f->clipX = 3000;
  f->clipY = 4000;
  emif_EmifStringFromString(&f->mapUnits, "meters");
  return f;
}

Composition NewComposition(const std::string &name) {
  // Frames and annotation are not set here, and AddFrame and the tests read them as null, so the
  // block has to come zeroed from the allocator. Width and height are in meters whatever the units
  // say: 0.254 is stored as 10 for inches.
  auto *c = static_cast<Emap_Composition *>(emsc_HeapMalloc(sizeof(Emap_Composition)));
  // The name doubles as the place to save to: emap_CompositionWrite takes no path and works out
  // the file, and the node in it, from this text.
  c->name = Dup(name.c_str());
  c->width = 0.254;
  c->height = 0.127;
  emif_EmifStringFromString(&c->units, "inches");
  c->displayScale = 0.5;
  c->background = {10, 20, 30};
  return Composition(c);
}

// Walks to the end like AddLayer, so frames are stored in the order of the calls. The frame then
// belongs to the composition.
void AddFrame(Emap_Composition *c, Emap_Frame *frame) {
  Emap_Frame **at = &c->frames;
  Emap_Frame *previous = nullptr;
  while (*at) {
    previous = *at;
    at = &(*at)->next;
  }
  frame->previous = previous;
  *at = frame;
}

// Two frames and a composition annotation; the first frame holds one layer of each kind.
Composition FullComposition(const std::string &name) {
  // The order of the AddLayer calls below fixes the stored node names that other tests use in
  // their paths. In the first frame true colour is Layer 0, grey scale 1, pseudo colour 2, vector
  // 3, annotation 4 and terrain 5, and the frame's own annotation follows as Layer 6. At page
  // level the frames are Layer 0 and 1 and the page annotation is Layer 2.
  Composition c = NewComposition(name);
  c->annotation = Annotation("/maps/page.ovr", EMAP_FILE_COORD);
  Emap_Frame *first = Frame(1, "Frame 1");
  first->transform = exfr_XFormCreateUsingCoeffs(2, 0, 100, 0, -2, 200, nullptr);
  first->projection = taviron::testing::ProjectionRecord(1, 33);
  first->mapInfo = eprj_MapInfoCreate(nullptr);
  eprj_MapInfoProjectionNameSet(first->mapInfo, "UTM", nullptr);
  eprj_MapInfoUnitsSet(first->mapInfo, "meters", nullptr);
  eprj_MapInfoUpperLeftCenterSet(first->mapInfo, 500, 900, nullptr);
  eprj_MapInfoLowerRightCenterSet(first->mapInfo, 900, 500, nullptr);
  eprj_MapInfoPixelSizeSet(first->mapInfo, 30, 30, nullptr);
  // Reading by the older frame design gives 1 for this field, so 0 proves that the current design
  // really stores it.
  first->orientedToMapSystem = 0;

  Emap_TrueColorLayer *t = TrueColor("/data/red.img", "/data/green.img", "/data/blue.img");
  t->transparent = 1;
  // Sampling and method name have to agree, because the reader sets the sampling from the stored
  // name.
  t->sampling = EMAP_BILINEAR;
  t->resampleMethod = Dup("Bilinear Interpolation");
  t->kernel = Table(3, 3, 0.5);
  t->redContrast = Table(256, 1, 0);
  t->greenContrast = Table(256, 1, 1);
  t->blueContrast = Table(256, 1, 2);
  AddLayer(first, EMAP_TRUECOLOR_LAYER, t);
  Emap_GreyScaleLayer *g = emap_GreyScaleLayerCreate(1, nullptr);
  SetName(g->name, "/data/grey.img");
  // No method name is set on purpose. The writer has to derive it from the sampling, and
  // ExpectSameLayer looks for the resulting text.
  g->sampling = EMAP_CUBIC;
  g->contrast = Table(256, 1, 3);
  AddLayer(first, EMAP_GREYSCALE_LAYER, g, 1);
  Emap_PseudoColorLayer *p = emap_PseudoColorLayerCreate(1, nullptr);
  SetName(p->name, "/data/classes.img");
  p->resampleMethod = Dup("Nearest Neighbor");
  p->red = Table(8, 1, 10);
  p->green = Table(8, 1, 20);
  p->blue = Table(8, 1, 30);
  p->opacity = Table(8, 1, 40);
  AddLayer(first, EMAP_PSEUDOCOLOR_LAYER, p);
  AddLayer(first, EMAP_VECTOR_LAYER, Vector("/data/roads", "/data/roads.evs"));
  AddLayer(first, EMAP_ANNOTATION_LAYER, Annotation("/data/labels.ovr", EMAP_MAP_COORD));
  Emap_TerraModelLayer *m = emap_TerraModelLayerCreate(1, nullptr);
  m->projectName = Dup("/data/dem.prj");
  m->paletteName = Dup("/data/heights.pal");
  const char *names[] = {"elevation", "slope", "aspect"};
  // Three names are stored with a count of 3. The test of damaged values raises that count to 4
  // and expects a refusal.
  m->layerNames = estr_StringToStringList(3, names, nullptr);
  AddLayer(first, EMAP_TERRAMODEL_LAYER, m);
  first->annotation = Annotation("/data/frame1.ovr", EMAP_FILE_COORD);
  AddFrame(c.get(), first);

  Emap_Frame *second = Frame(2, "Frame 2");
  second->annotation = Annotation("/data/frame2.ovr", EMAP_MAP_COORD);
  second->importGraphics = 0;
  AddFrame(c.get(), second);
  return c;
}

// ---- Reading back ----------------------------------------------------------------------------------

struct Opened {
  // The reader borrows the file's raw pointer, so both are kept together and the file stays open
  // as long as the reader can be used.
  File file;
  Emap_VueReader reader{};
};

// Returns void because the fatal assertions need it. Such an assertion leaves this function only,
// so a caller would go on with a null file.
void Open(Opened &opened, const std::string &path) {
  opened.file.reset(ehfa_FileOpen(path.c_str(), "r", nullptr, nullptr));
  ASSERT_NE(opened.file, nullptr);
  opened.reader.file = opened.file.get();
}

// Gives null when the file cannot be opened or the read fails. With setup the caller passes in
// options such as verify and locate and gets back what the read left in the reader, such as
// version or directoryAdded. The file is closed on return, so the file pointer copied back into
// setup must not be used.
Composition ReadBack(const std::string &path, ErrorSlot &err, Emap_VueReader *setup = nullptr) {
  File file(ehfa_FileOpen(path.c_str(), "r", nullptr, nullptr));
  if (!file) return Composition(nullptr);
  Emap_VueReader reader{};
  if (setup) reader = *setup;
  reader.file = file.get();
  Composition c(emap_CompositionReadFromVue(&reader, ":", "Map Composition", &err));
  if (setup) *setup = reader;
  return c;
}

// A null pointer, a count of zero and an empty text all become the same empty string, so the
// comparisons do not tell an unset string from an empty one.
std::string Text(const Emap_String &s) { return s.count > 0 && s.string ? s.string : ""; }
std::string Text(const char *s) { return s ? s : ""; }

void ExpectSameTable(const Egda_BaseData *a, const Egda_BaseData *b) {
  // Either both tables are there or neither is. After this line a null first table means a null
  // second one, which makes the early return enough. Values are compared without tolerance, since
  // the doubles are expected back unchanged.
  ASSERT_EQ(a == nullptr, b == nullptr);
  if (!a) return;
  ASSERT_EQ(a->rows, b->rows);
  ASSERT_EQ(a->columns, b->columns);
  ASSERT_EQ(a->pixelType, b->pixelType);
  for (int32_t r = 0; r < a->rows; ++r)
    for (int32_t c = 0; c < a->columns; ++c)
      EXPECT_EQ(lower::At<double>(*a, r, c), lower::At<double>(*b, r, c));
}

void ExpectSameAnnotation(const Emap_AnnotationLayer *a, const Emap_AnnotationLayer *b) {
  ASSERT_EQ(a == nullptr, b == nullptr);
  if (!a) return;
  EXPECT_EQ(Text(a->name), Text(b->name));
  EXPECT_EQ(a->coordType, b->coordType);
}

// Every field the stored form keeps.
void ExpectSameLayer(const Emap_Layer &a, const Emap_Layer &b) {
  // The kind has to match before the switch, as the casts below go by the first layer's kind for
  // both data pointers. The first argument is the layer as built and the second the one read back.
  // They cannot be swapped, because the grey-scale case expects a literal text in the second.
  ASSERT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.temporary, b.temporary);
  switch (a.kind) { // the test compares each kind's own fields
  case EMAP_TRUECOLOR_LAYER: {
    auto &x = *static_cast<Emap_TrueColorLayer *>(a.data), &y = *static_cast<Emap_TrueColorLayer *>(b.data);
    EXPECT_EQ(Text(x.redName), Text(y.redName));
    EXPECT_EQ(Text(x.greenName), Text(y.greenName));
    EXPECT_EQ(Text(x.blueName), Text(y.blueName));
    EXPECT_EQ(x.transparent, y.transparent);
    EXPECT_EQ(Text(x.resampleMethod), Text(y.resampleMethod));
    EXPECT_EQ(x.sampling, y.sampling); // the sampling its method names
    ExpectSameTable(x.kernel, y.kernel);
    ExpectSameTable(x.redContrast, y.redContrast);
    ExpectSameTable(x.greenContrast, y.greenContrast);
    ExpectSameTable(x.blueContrast, y.blueContrast);
    break;
  }
  case EMAP_GREYSCALE_LAYER: {
    auto &x = *static_cast<Emap_GreyScaleLayer *>(a.data), &y = *static_cast<Emap_GreyScaleLayer *>(b.data);
    EXPECT_EQ(Text(x.name), Text(y.name));
    EXPECT_EQ(x.transparent, y.transparent);
    // The literal fits because the grey-scale layers compared here all come from FullComposition
    // with cubic sampling. A composition with another sampling needs another text here.
    EXPECT_EQ("Cubic Convolution", Text(y.resampleMethod)); // from the sampling when it had no name
    EXPECT_EQ(x.sampling, y.sampling);
    ExpectSameTable(x.kernel, y.kernel);
    ExpectSameTable(x.contrast, y.contrast);
    break;
  }
  case EMAP_PSEUDOCOLOR_LAYER: {
    auto &x = *static_cast<Emap_PseudoColorLayer *>(a.data), &y = *static_cast<Emap_PseudoColorLayer *>(b.data);
    EXPECT_EQ(Text(x.name), Text(y.name));
    EXPECT_EQ(Text(x.resampleMethod), Text(y.resampleMethod));
    EXPECT_EQ(x.sampling, y.sampling);
    ExpectSameTable(x.red, y.red);
    ExpectSameTable(x.green, y.green);
    ExpectSameTable(x.blue, y.blue);
    ExpectSameTable(x.opacity, y.opacity);
    break;
  }
  case EMAP_VECTOR_LAYER: {
    auto &x = *static_cast<Emap_VectorLayer *>(a.data), &y = *static_cast<Emap_VectorLayer *>(b.data);
    EXPECT_EQ(Text(x.name), Text(y.name));
    EXPECT_EQ(Text(x.symbology), Text(y.symbology));
    break;
  }
  case EMAP_ANNOTATION_LAYER:
    ExpectSameAnnotation(static_cast<Emap_AnnotationLayer *>(a.data), static_cast<Emap_AnnotationLayer *>(b.data));
    break;
  case EMAP_TERRAMODEL_LAYER: {
    auto &x = *static_cast<Emap_TerraModelLayer *>(a.data), &y = *static_cast<Emap_TerraModelLayer *>(b.data);
    EXPECT_EQ(Text(x.projectName), Text(y.projectName));
    EXPECT_EQ(Text(x.paletteName), Text(y.paletteName));
    // Equal counts are required first, since the loop runs to the first list's count and indexes
    // both.
    ASSERT_EQ(estr_StringListCount(x.layerNames), estr_StringListCount(y.layerNames));
    for (int32_t i = 0; i < estr_StringListCount(x.layerNames); ++i)
      EXPECT_EQ(Text(x.layerNames->strings[i]), Text(y.layerNames->strings[i]));
    break;
  }
  default:
    FAIL() << "kind " << a.kind;
  }
}

void ExpectSameFrame(const Emap_Frame &a, const Emap_Frame &b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(Text(a.name), Text(b.name));
  // Paper lengths are converted to the frame's paper units for storage and back to meters on
  // reading, so the last bits may differ. The scale goes through its reciprocal, 0.0001 to 10000
  // and back, and gets a tolerance suited to its size. The map coordinates below are expected back
  // exactly.
  EXPECT_NEAR(a.x, b.x, 1e-12);
  EXPECT_NEAR(a.y, b.y, 1e-12);
  EXPECT_NEAR(a.width, b.width, 1e-12);
  EXPECT_NEAR(a.height, b.height, 1e-12);
  EXPECT_NEAR(a.scale, b.scale, 1e-15);
  EXPECT_EQ(Text(a.paperUnits), Text(b.paperUnits));
  EXPECT_EQ(a.originX, b.originX);
  EXPECT_EQ(a.originY, b.originY);
  EXPECT_EQ(a.clipX, b.clipX);
  EXPECT_EQ(a.clipY, b.clipY);
  EXPECT_EQ(Text(a.mapUnits), Text(b.mapUnits));
  EXPECT_EQ(a.importGraphics, b.importGraphics);
  EXPECT_EQ(a.importType, b.importType);
  EXPECT_EQ(a.orientedToMapSystem, b.orientedToMapSystem);
  // Presence is compared by itself, so that a lost transform fails here and the comparison below
  // runs only when both frames have one.
  EXPECT_EQ(a.transform == nullptr, b.transform == nullptr);
  if (a.transform && b.transform) {
    EXPECT_TRUE(exfr_XFormIsSame(a.transform, b.transform, nullptr));
  }
  EXPECT_TRUE(eprj_ProParametersEqual(a.projection, b.projection, nullptr));
  EXPECT_TRUE(eprj_MapInfosEqual(a.mapInfo, b.mapInfo, nullptr));
  ExpectSameAnnotation(a.annotation, b.annotation);
  const Emap_Layer *x = a.layers, *y = b.layers;
  // Walks both lists in step and stops at the end of the shorter one. With three layers saved and
  // two read, x still points at the third and the check for missing layers fails. The back links
  // are checked on the second list, the one the reader put together.
  for (; x && y; x = x->next, y = y->next) {
    ExpectSameLayer(*x, *y);
    if (y->next) {
      EXPECT_EQ(y->next->previous, y);
    }
  }
  EXPECT_EQ(x, nullptr) << "layers missing";
  EXPECT_EQ(y, nullptr) << "layers added";
}

// Leaves out the name and the modified flag. The name can carry a node part, and the flag tells
// about the read and not about the content, so tests that care check it themselves.
void ExpectSameComposition(const Emap_Composition &a, const Emap_Composition &b) {
  EXPECT_NEAR(a.width, b.width, 1e-12);
  EXPECT_NEAR(a.height, b.height, 1e-12);
  EXPECT_EQ(Text(a.units), Text(b.units));
  EXPECT_EQ(a.displayScale, b.displayScale);
  EXPECT_EQ(a.background.red, b.background.red);
  EXPECT_EQ(a.background.green, b.background.green);
  EXPECT_EQ(a.background.blue, b.background.blue);
  ExpectSameAnnotation(a.annotation, b.annotation);
  const Emap_Frame *x = a.frames, *y = b.frames;
  for (; x && y; x = x->next, y = y->next) {
    ExpectSameFrame(*x, *y);
    if (y->next) {
      EXPECT_EQ(y->next->previous, y);
    }
  }
  EXPECT_EQ(x, nullptr) << "frames missing";
  EXPECT_EQ(y, nullptr) << "frames added";
}

// The names of the children of the entry at path, in order.
std::vector<std::string> Children(Ehfa_File *file, const std::string &path) {
  std::vector<std::string> names;
  // The seek by path moves the file's position to the entry, and the loop goes from there to the
  // first child and on through its siblings. A missing path gives one made-up name that contains
  // the path, so the comparison in the test fails with a readable text.
  if (!ehfa_EntrySeek(file, EHFA_PATH, path.c_str(), nullptr)) return {"<no " + path + ">"};
  for (Ehfa_Entry *e = ehfa_EntrySeek(file, EHFA_FIRST_CHILD, nullptr, nullptr); e;
       e = ehfa_EntrySeek(file, EHFA_NEXT, nullptr, nullptr))
    names.emplace_back(e->name);
  return names;
}

// Rewrites the record of the entry at path through the file's own design of its type.
template <class Record> void Rewrite(const std::string &file, const std::string &path, const char *designName,
                                     const std::function<void(Record &)> &change, const record::Design &design) {
  // Opened for update and closed on return, so the change is on disk before the test opens the
  // file again. The design is looked up in the file's own dictionary, and the Record type has to
  // have the layout which that design describes.
  File f(ehfa_FileOpen(file.c_str(), "r+", nullptr, nullptr));
  ASSERT_NE(f, nullptr);
  const Emif_Design *d = emif_FindDesignByName(f->dictionary, designName, nullptr);
  ASSERT_NE(d, nullptr) << designName;
  Record image{};
  ErrorSlot err;
  ASSERT_NE(ehfa_ObjectRead(f.get(), path.c_str(), nullptr, EHFA_PATH, &image, d, &err), nullptr) << Chain(err);
  change(image);
  // Overwrites the record of the entry and keeps the children below it. Tests change the record of
  // the whole composition this way and still read its layers afterwards.
  ASSERT_NE(ehfa_ObjectWrite(f.get(), path.c_str(), nullptr, nullptr, EHFA_OVERWRITE, &image, d, &err), nullptr)
      << Chain(err);
  record::FreeContents(design, &image);
}

void DeleteEntry(const std::string &file, const std::string &path) {
  File f(ehfa_FileOpen(file.c_str(), "r+", nullptr, nullptr));
  // The deletion takes no path and acts on the entry at the file's position, so the seek has to
  // succeed first.
  ASSERT_NE(ehfa_EntrySeek(f.get(), EHFA_PATH, path.c_str(), nullptr), nullptr) << path;
  ASSERT_EQ(ehfa_EntryDelete(f.get(), nullptr), 0);
}

void SetLayerType(const std::string &file, const std::string &path, const char *type) {
  // The type text sits in the layer node itself, while the layer's data is in a child such as
  // Vector Layer. Changing the text therefore leaves the data as it was.
  Rewrite<emap::VueLayerType>(
      file, path, "Emap_VueLayerType", [&](emap::VueLayerType &t) { emif_EmifStringFromString(&t.layerType, type); },
      emap::kVueLayerTypeDesign);
}

// ---- Round trip ------------------------------------------------------------------------------------

TEST_F(VueTest, CompositionComesBackWholeAndASecondWriteReplacesOnlyItsSubtree) {
  const std::string path = Path("full.map");
  Composition c = FullComposition(path);
  ErrorSlot err;
  emap_CompositionWrite(c.get(), &err);
  ASSERT_EQ(err.get(), nullptr) << Chain(err);
  {
    Composition back = ReadBack(path, err);
    ASSERT_NE(back, nullptr) << Chain(err);
    EXPECT_EQ(err.get(), nullptr) << Chain(err);
    ExpectSameComposition(*c, *back);
    EXPECT_EQ(back->modified, 0);
  }
  // A node of the caller's beside the composition, then the composition written again, changed.
  {
    File f(ehfa_FileOpen(path.c_str(), "r+", nullptr, nullptr));
    // The extra node stands outside the composition's subtree, so a second save that cleared the
    // whole file would lose it.
    ASSERT_NE(ehfa_EntryWrite(f.get(), ":", "Sibling", "Note", EHFA_CHILD, nullptr), nullptr);
  }
  c->displayScale = 0.25;
  // The frame is freed without being unlinked, so the link to it is cleared by hand on the next
  // line. Otherwise the save would follow a pointer to freed memory.
  emap_FrameFree(c->frames->next, nullptr);
  c->frames->next = nullptr;
  emap_CompositionWrite(c.get(), &err);
  ASSERT_EQ(err.get(), nullptr) << Chain(err);
  Composition back = ReadBack(path, err);
  ASSERT_NE(back, nullptr) << Chain(err);
  ExpectSameComposition(*c, *back);
  File f(ehfa_FileOpen(path.c_str(), "r", nullptr, nullptr));
  // Sibling now comes first: the old composition node was removed and the new one added at the
  // end. Below it one frame and the page annotation are left, so Layer 2 of the first save must be
  // gone.
  EXPECT_EQ(Children(f.get(), ":"), (std::vector<std::string>{"Sibling", "Map Composition"}));
  EXPECT_EQ(Children(f.get(), ":Map Composition"), (std::vector<std::string>{"Vue Version", "Layer 0", "Layer 1"}));
}

TEST_F(VueTest, PagesWithoutLayerNodesComeBack) {
  // A composition without annotation record writes no layer node at all when it has no frames.
  const std::function<void(Emap_Composition *)> shapes[] = {
      [](Emap_Composition *) {},
      [](Emap_Composition *c) { AddFrame(c, Frame(3, "Empty")); },
      [](Emap_Composition *c) { c->annotation = Annotation("/maps/page.ovr", EMAP_MAP_COORD); },
  };
  const std::string path = Path("bare.map");
  // The passes share one file, so the second and third shapes also have to replace what the shape
  // before them stored.
  for (std::size_t i = 0; i < std::size(shapes); ++i) {
    SCOPED_TRACE(i);
    Composition c = NewComposition(path);
    shapes[i](c.get());
    ErrorSlot err;
    emap_CompositionWrite(c.get(), &err);
    ASSERT_EQ(err.get(), nullptr) << Chain(err);
    Composition back = ReadBack(path, err);
    ASSERT_NE(back, nullptr) << Chain(err);
    EXPECT_EQ(err.get(), nullptr) << Chain(err);
    ExpectSameComposition(*c, *back);
    // Opens the same file by its name alone, which must lead to the same composition as the read
    // with a given node.
    Composition opened(emap_CompositionParse(path.c_str(), &err));
    ASSERT_NE(opened, nullptr) << Chain(err);
    ExpectSameComposition(*c, *opened);
  }
}

// ---- The tree --------------------------------------------------------------------------------------

TEST_F(VueTest, TreeHoldsTheFramesLayersAndCorners) {
  const std::string path = Path("tree.map");
  Composition c = NewComposition(path);
  c->annotation = Annotation("page.ovr", 0);
  Emap_Frame *four = Frame(1, "Four");
  // Four different small numbers let every stored corner be worked out: right is 2 + 4 = 6 and top
  // is 3 + 5 = 8. Paper units of meters keep the stored values equal to these, with no conversion
  // to round them.
  four->x = 2;
  four->y = 3;
  four->width = 4;
  four->height = 5;
  emif_EmifStringFromString(&four->paperUnits, "meters");
  for (int i = 0; i < 4; ++i) AddLayer(four, EMAP_VECTOR_LAYER, Vector(("v" + std::to_string(i)).c_str()));
  four->annotation = Annotation("four.ovr", 0);
  AddFrame(c.get(), four);
  Emap_Frame *none = Frame(2, "None");
  none->annotation = Annotation("none.ovr", 0);
  AddFrame(c.get(), none);
  ErrorSlot err;
  emap_CompositionWrite(c.get(), &err);
  ASSERT_EQ(err.get(), nullptr) << Chain(err);

  Opened opened;
  Open(opened, path);
  Ehfa_File *f = opened.file.get();
  EXPECT_EQ(Children(f, ":"), std::vector<std::string>{"Map Composition"});
  EXPECT_EQ(Children(f, ":Map Composition"), (std::vector<std::string>{"Vue Version", "Layer 0", "Layer 1", "Layer 2"}));
  // The frame's own record comes first, then its four vector layers as Layer 0 to 3, and its
  // annotation takes the next number, 4. The frame without layers starts its annotation at 0.
  EXPECT_EQ(Children(f, ":Map Composition:Layer 0"),
            (std::vector<std::string>{"Map Frame", "Layer 0", "Layer 1", "Layer 2", "Layer 3", "Layer 4"}));
  EXPECT_EQ(Children(f, ":Map Composition:Layer 1"), (std::vector<std::string>{"Map Frame", "Layer 0"}));
  EXPECT_EQ(Children(f, ":Map Composition:Layer 0:Layer 4"), std::vector<std::string>{"Annotation Layer"});
  EXPECT_EQ(Children(f, ":Map Composition:Layer 0:Layer 4:Annotation Layer"),
            (std::vector<std::string>{"XForm", "Annotation CoordType"}));
  EXPECT_EQ(Children(f, ":Map Composition:Layer 2"), std::vector<std::string>{"Annotation Layer"});

  // The types of the entries, and the frame's image.
  opened.reader.version = 1;
  // The page annotation is numbered after the two frames, which makes it Layer 2.
  const std::pair<const char *, const char *> types[] = {{":Map Composition:Layer 0", "Frame"},
                                                         {":Map Composition:Layer 2", "Annotation"},
                                                         {":Map Composition:Layer 0:Layer 3", "Vector"},
                                                         {":Map Composition:Layer 0:Layer 4", "Annotation"},
                                                         {":Map Composition:Layer 1:Layer 0", "Annotation"}};
  for (auto [at, type] : types) {
    // The first seek proves that the entry exists. The second moves up to its parent, because the
    // type is read from a numbered child of the current entry.
    ASSERT_NE(ehfa_EntrySeek(f, EHFA_PATH, (std::string(at) + "(").substr(0, std::strlen(at)).c_str(), nullptr),
              nullptr);
    ASSERT_NE(ehfa_EntrySeek(f, EHFA_PARENT, nullptr, nullptr), nullptr);
    const std::string last = std::string(at).substr(std::string(at).rfind(':') + 1);
    // Skips the six characters of the word and the space before the number: for Layer 3 the text
    // left is 3.
    const int32_t number = std::atoi(last.c_str() + 6);
    lower::HeapPtr<char> text(emap_VueLayerTypeRead(&opened.reader, EHFA_CHILD_NAMED, number, &err));
    ASSERT_NE(text, nullptr) << at << Chain(err);
    EXPECT_STREQ(text.get(), type) << at;
  }
  // The frame record is a child of the frame node, so the position has to be on that node before
  // the read.
  ASSERT_NE(ehfa_EntrySeek(f, EHFA_PATH, ":Map Composition:Layer 0", nullptr), nullptr);
  _exfr_XForm *xform = nullptr;
  lower::Owned<Emap_VueMapFrame_1, emap_VueMapFrameFree> image(
      emap_VueMapFrameRead(&opened.reader, &xform, nullptr, nullptr, &err));
  ASSERT_NE(image, nullptr) << Chain(err);
  // The frame was built without a transform, so the read must leave the pointer null.
  EXPECT_EQ(xform, nullptr);
  const double corners[] = {image->paperllx, image->paperlly, image->paperulx, image->paperuly,
                            image->paperurx, image->paperury, image->paperlrx, image->paperlry};
  // The corners run lower left, upper left, upper right, lower right: (2, 3), (2, 8), (6, 8), (6,
  // 3). The map corners further down follow the same order, made from the origin and the opposite
  // clip corner.
  EXPECT_EQ(std::vector<double>(std::begin(corners), std::end(corners)),
            (std::vector<double>{2, 3, 2, 8, 6, 8, 6, 3}));
  // The model's 0.0001 is stored as its reciprocal, 1 / 0.0001 = 10000.
  EXPECT_DOUBLE_EQ(image->scale, 10000);
  const double map[] = {image->llx, image->lly, image->ulx, image->uly, image->urx, image->ury, image->lrx, image->lry};
  EXPECT_EQ(std::vector<double>(std::begin(map), std::end(map)),
            (std::vector<double>{1000, 2000, 1000, 4000, 3000, 4000, 3000, 2000}));
  // This flag is what tells the reader that the last annotation entry belongs to the frame and is
  // not one of its layers.
  EXPECT_EQ(image->frameAnnotation, 1);
  EXPECT_STREQ(image->name.string, "Four");
  // The count includes the terminating zero: four letters and one more make 5.
  EXPECT_EQ(image->name.count, 5);
}

TEST_F(VueTest, TemporaryLayersAndCompositionSizesAreStoredInTheirUnits) {
  const std::string path = Path("units.map");
  Composition c = NewComposition(path);
  Emap_Frame *frame = Frame(1, "F");
  Emap_GreyScaleLayer *g = emap_GreyScaleLayerCreate(1, nullptr);
  SetName(g->name, "grey.img");
  AddLayer(frame, EMAP_GREYSCALE_LAYER, g, 1);
  AddFrame(c.get(), frame);
  ErrorSlot err;
  emap_CompositionWrite(c.get(), &err);
  ASSERT_EQ(err.get(), nullptr) << Chain(err);
  Opened opened;
  Open(opened, path);
  lower::Owned<Emap_VueMapComposition, emap_VueMapCompositionFree> image(
      emap_VueMapCompositionRead(&opened.reader, ":", "Map Composition", EHFA_CHILD_NAMED, &err));
  ASSERT_NE(image, nullptr) << Chain(err);
  EXPECT_NEAR(image->width, 10, 1e-12); // 0.254 m in inches
  // 0.127 m divided by 0.0254 m to the inch is 5.
  EXPECT_NEAR(image->height, 5, 1e-12);
  EXPECT_STREQ(image->units.string, "inches");
  EXPECT_EQ(image->backgroundGreen, 20.0);
  EXPECT_EQ(image->compositionAnnotation, 0);
  ASSERT_NE(ehfa_EntrySeek(opened.file.get(), EHFA_PATH, ":Map Composition:Layer 0", nullptr), nullptr);
  lower::HeapPtr<char> type(emap_VueLayerTypeRead(&opened.reader, EHFA_CHILD_NAMED, 0, &err));
  // The temporary flag has no field of its own in the file. It is stored as a word in front of the
  // type text, and the reader takes it from there.
  EXPECT_STREQ(type.get(), "Temporary Grayscale");
}

TEST_F(VueTest, PlainFileOfTheNameIsReplacedByTheHierarchicalFile) {
  const std::string path = Path("old.map");
  // The text makes the file exist without being hierarchical, so the save cannot update it in
  // place and has to put a new file under the same name.
  taviron::testing::WriteText(path, "DISPLAYSCALE 1 : 2 ;\n");
  Composition c = FullComposition(path);
  ErrorSlot err;
  emap_CompositionWrite(c.get(), &err);
  ASSERT_EQ(err.get(), nullptr) << Chain(err);
  EXPECT_TRUE(ehfa_IsHFAFile(path.c_str(), nullptr));
  Composition back = ReadBack(path, err);
  ASSERT_NE(back, nullptr) << Chain(err);
  ExpectSameComposition(*c, *back);
  // Nothing of the writer is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.str()), {}), 1);
}

TEST_F(VueTest, APlainFileReplacedByTheHierarchicalFileHandsOnItsPermissions) {
  // A text composition kept private stays private when it is saved in the stored form; a file
  // that is already hierarchical is written in place and keeps its mode anyway.
  const std::string path = Path("private.map");
  Composition c = FullComposition(path);
  // The process-wide mask is fixed so that the default mode at the end can be predicted: 0666
  // without the bits of 022 is 0644. The old mask is put back before the test ends.
  const mode_t mask = ::umask(022);
  auto modeOf = [&] {
    struct stat st {};
    // When the file cannot be examined the result is 07777, which matches none of the expected
    // modes, so the comparison fails.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t{07777};
  };
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}, mode_t{0755}, mode_t{04755}}) {
    SCOPED_TRACE(mode);
    // Each pass starts from a new text file. The one left by the pass before is already
    // hierarchical and may be read-only, as after mode 0444.
    std::filesystem::remove(path);
    taviron::testing::WriteText(path, "DISPLAYSCALE 1 : 2 ;\n");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ErrorSlot err;
    emap_CompositionWrite(c.get(), &err);
    ASSERT_EQ(err.get(), nullptr) << Chain(err);
    EXPECT_TRUE(ehfa_IsHFAFile(path.c_str(), nullptr));
    // Just the nine permission bits are handed on. For 04755 the file ends up with 0755, without
    // the set-user-ID bit.
    EXPECT_EQ(modeOf(), mode & 0777);
    emap_CompositionWrite(c.get(), &err);
    ASSERT_EQ(err.get(), nullptr) << Chain(err);
    EXPECT_EQ(modeOf(), mode & 0777);
    Composition back = ReadBack(path, err);
    ASSERT_NE(back, nullptr) << Chain(err);
    ExpectSameComposition(*c, *back);
  }
  // A new file takes the default mode.
  std::filesystem::remove(path);
  ErrorSlot err;
  emap_CompositionWrite(c.get(), &err);
  ASSERT_EQ(err.get(), nullptr) << Chain(err);
  EXPECT_EQ(modeOf(), mode_t{0644});
  ::umask(mask);
  // One entry in the folder means that no working file of any save was left beside the
  // composition.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.str()), {}), 1);
}

TEST_F(VueTest, NodePartOfTheNamePlacesTheComposition) {
  const std::string path = Path("nodes.map");
  {
    File f(ehfa_FileCreate(path.c_str(), nullptr, nullptr));
    // The parent node has to be there for the name below: in (:Maps:Page One) the composition goes
    // under :Maps as a node called Page One, and not under the default node at the root.
    ASSERT_NE(ehfa_EntryWrite(f.get(), ":", "Maps", "Group", EHFA_CHILD, nullptr), nullptr);
  }
  Composition c = FullComposition(path + "(:Maps:Page One)");
  ErrorSlot err;
  emap_CompositionWrite(c.get(), &err);
  ASSERT_EQ(err.get(), nullptr) << Chain(err);
  File f(ehfa_FileOpen(path.c_str(), "r", nullptr, nullptr));
  EXPECT_EQ(Children(f.get(), ":"), std::vector<std::string>{"Maps"});
  Emap_VueReader reader{};
  reader.file = f.get();
  Composition back(emap_CompositionReadFromVue(&reader, ":Maps", "Page One", &err));
  ASSERT_NE(back, nullptr) << Chain(err);
  ExpectSameComposition(*c, *back);

  Composition unnamed = NewComposition("");
  // An empty name gives no file to write to, so the save has to report this and not pick a place
  // of its own.
  emap_CompositionWrite(unnamed.get(), &err);
  EXPECT_TRUE(Reported(err, "emap_CompositionWrite", 1, "Error parse filename from map composition name"));
}

// ---- Sound behaviour of the writer --------------------------------------------------------------------

TEST_F(VueTest, FailedSaveLeavesTheFileAsItWas) {
  // A frame annotation with a coordinate type the design has no name for fails the save half way.
  const auto failing = [](const std::string &name) {
    Composition c = FullComposition(name);
    // The fault is in the second frame, so the first has already been written when the save fails.
    // That makes the test show that a half-done save does not reach the file.
    c->frames->next->annotation->coordType = 7;
    return c;
  };
  const std::string path = Path("kept.map");
  Composition old = FullComposition(path);
  ErrorSlot err;
  emap_CompositionWrite(old.get(), &err);
  ASSERT_EQ(err.get(), nullptr) << Chain(err);
  emap_CompositionWrite(failing(path).get(), &err);
  EXPECT_TRUE(Warned(err, "emap_CompositionSaveToVue", 3, "Error writing vue map frame to output file"))
      << Chain(err);
  Composition back = ReadBack(path, err);
  ASSERT_NE(back, nullptr) << Chain(err);
  ExpectSameComposition(*old, *back);

  // A plain file of the name stays as it was; a new name gets no file.
  const std::string text = Path("text.map");
  taviron::testing::WriteText(text, "DISPLAYSCALE 1 : 2 ;\n");
  emap_CompositionWrite(failing(text).get(), &err);
  EXPECT_NE(err.get(), nullptr);
  EXPECT_EQ(taviron::testing::ReadText(text), "DISPLAYSCALE 1 : 2 ;\n");
  const std::string fresh = Path("fresh.map");
  emap_CompositionWrite(failing(fresh).get(), &err);
  EXPECT_NE(err.get(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(fresh));
  // The folder holds kept.map and text.map and nothing else, so failed saves have left no working
  // files behind either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.str()), {}), 2);
}

TEST_F(VueTest, LayerNodesWithoutRecordAreLeftOutAndTheLayersAfterThemKept) {
  // Where an empty node stands: the frame (0 the first, 1 the second, which has no layers but its
  // annotation) and its place in the frame's list.
  struct Case {
    const char *what;
    int frame;
    int place;
  };
  // The first frame has six layers, so place 6 comes after the last of them. Place 0 in the second
  // frame makes the empty node its whole list.
  const Case cases[] = {{"first", 0, 0}, {"between", 0, 2}, {"last", 0, 6}, {"only", 1, 0}};
  const std::string path = Path("gaps.map");
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Composition expected = FullComposition(path);
    Composition written = FullComposition(path);
    Emap_Frame *frame = k.frame == 0 ? written->frames : written->frames->next;
    Emap_Layer *empty = emap_LayerCreate(1, nullptr);
    // The kind is a valid one, so the missing data is the one thing that marks this node as empty.
    empty->kind = EMAP_VECTOR_LAYER;
    Emap_Layer *previous = nullptr, *next = frame->layers;
    // Takes place steps through the list, leaving the new node's neighbours in previous and next.
    // For place 2 they are the second and the third layer. At either end one of them is null,
    // which the linking below allows for.
    for (int i = 0; i < k.place; ++i) {
      previous = next;
      next = next->next;
    }
    empty->previous = previous;
    empty->next = next;
    (previous ? previous->next : frame->layers) = empty;
    if (next) next->previous = empty;

    ErrorSlot err;
    emap_CompositionWrite(written.get(), &err);
    ASSERT_EQ(err.get(), nullptr) << Chain(err);
    Composition back = ReadBack(path, err);
    ASSERT_NE(back, nullptr) << Chain(err);
    EXPECT_EQ(err.get(), nullptr) << Chain(err);
    ExpectSameComposition(*expected, *back);
  }
}

TEST_F(VueTest, FileNamesTooLongForTheReaderFailTheSaveAndKeepTheFile) {
  // The name buffers of the first frame's layers that the reader fills; a verification may have
  // put a longer name in one.
  struct Case {
    const char *what;
    Emap_LayerKind kind;
    // Returns a reference to the name pointer and not the text, so that the test can free the
    // buffer and put a longer one in its place.
    std::function<char *&(void *)> name;
    const char *reporter;
  };
  const Case cases[] = {
      {"red band", EMAP_TRUECOLOR_LAYER,
       [](void *d) -> char *& { return static_cast<Emap_TrueColorLayer *>(d)->redName; },
       "emap_TrueColorLayerSaveToVue"},
      {"blue band", EMAP_TRUECOLOR_LAYER,
       [](void *d) -> char *& { return static_cast<Emap_TrueColorLayer *>(d)->blueName; },
       "emap_TrueColorLayerSaveToVue"},
      {"grey scale", EMAP_GREYSCALE_LAYER,
       [](void *d) -> char *& { return static_cast<Emap_GreyScaleLayer *>(d)->name; },
       "emap_GreyScaleLayerSaveToVue"},
      {"pseudo colour", EMAP_PSEUDOCOLOR_LAYER,
       [](void *d) -> char *& { return static_cast<Emap_PseudoColorLayer *>(d)->name; },
       "emap_PseudoColorLayerSaveToVue"},
      {"vector", EMAP_VECTOR_LAYER,
       [](void *d) -> char *& { return static_cast<Emap_VectorLayer *>(d)->name; },
       "emap_VectorLayerSaveToVue"},
  };
  const auto named = [](const std::string &path, const Case &k, std::size_t length) {
    Composition c = FullComposition(path);
    Emap_Layer *layer = c->frames->layers;
    while (layer->kind != k.kind) layer = layer->next;
    char *&name = k.name(layer->data);
    emsc_HeapFree(name);
    // The directory takes 6 characters and the ending 4, which is why 10 are taken off. A length
    // of 256 gives 246 letters n and a name of exactly 256 characters.
    name = Dup(("/data/" + std::string(length - 10, 'n') + ".img").c_str());
    return c;
  };
  const std::string path = Path("names.map");
  Composition old = FullComposition(path);
  ErrorSlot err;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // Saved again in every pass, because the pass before ended by storing the composition with the
    // longest name.
    emap_CompositionWrite(old.get(), &err);
    ASSERT_EQ(err.get(), nullptr) << Chain(err);
    emap_CompositionWrite(named(path, k, 256).get(), &err);
    ASSERT_TRUE(Warned(err, "emap_CompositionSaveToVue", 3, "Error writing vue map frame to output file"))
        << Chain(err);
    // Reports are chained newest first, so the last in the chain is the oldest: the one made by
    // the layer's own save function, where the failure began.
    const Eerr_ErrorReport *deepest = err.get();
    while (deepest->next) deepest = deepest->next;
    EXPECT_TRUE(Warned(deepest, k.reporter, 2, "File name of 256 characters longer than 255")) << Chain(err);
    Composition back = ReadBack(path, err);
    ASSERT_NE(back, nullptr) << Chain(err);
    ExpectSameComposition(*old, *back);

    // The longest name the reader takes is stored and comes back.
    Composition longest = named(path, k, 255);
    emap_CompositionWrite(longest.get(), &err);
    ASSERT_EQ(err.get(), nullptr) << Chain(err);
    back = ReadBack(path, err);
    ASSERT_NE(back, nullptr) << Chain(err);
    ExpectSameComposition(*longest, *back);
  }
}

TEST_F(VueTest, KilledSaveLeavesTheOldOrTheNewComposition) {
  const std::string path = Path("killed.map");
  {
    Composition first = FullComposition(path);
    emap_CompositionWrite(first.get(), nullptr);
  }
  // A fixed seed gives the same kill times on every run, as far as the scheduler lets them be.
  srandom(88);
  int olds = 0, news = 0;
  for (int trial = 0; trial < 12; ++trial) {
    const std::string said = taviron::testing::RunAndKill(
        [&](const taviron::testing::ChildMessages &messages, auto end) {
          messages.Say("ready");
          // The child saves over and over with a rising number as the display scale, so the kill
          // can fall at any point of a save. A failed save ends the child with its own exit code.
          for (int n = 1; std::chrono::steady_clock::now() < end; ++n) {
            Composition c = FullComposition(path);
            c->displayScale = n;
            Eerr_ErrorReport *e = nullptr;
            emap_CompositionWrite(c.get(), &e);
            if (e) _exit(4);
          }
        },
        std::chrono::microseconds(random() % 40000));
    // A message that begins with an exclamation mark is taken as a failure, while no message at
    // all is accepted, since the kill may come before the child says anything.
    ASSERT_TRUE(said.empty() || said[0] != '!') << said;
    ErrorSlot err;
    Composition back = ReadBack(path, err);
    ASSERT_NE(back, nullptr) << Chain(err);
    Composition expected = FullComposition(path);
    // The parent cannot know which save was the last to finish, so this one value is taken from
    // the file. The rest must match, which a mixture of two saves or a cut-off file would not. The
    // scale is 0.5 as long as no save of a child has got through, and a whole number afterwards.
    expected->displayScale = back->displayScale;
    ExpectSameComposition(*expected, *back);
    (back->displayScale == 0.5 ? olds : news) += 1;
  }
  EXPECT_GT(olds + news, 0);
}

// ---- The reader ------------------------------------------------------------------------------------

class VueReadTest : public VueTest {
protected:
  void SetUp() override {
    // The base class goes first because it sets up the folder that Path puts the name in.
    VueTest::SetUp();
    path_ = Path("read.map");
  }
  void Write(const Composition &c) {
    ErrorSlot err;
    emap_CompositionWrite(c.get(), &err);
    ASSERT_EQ(err.get(), nullptr) << Chain(err);
  }
  std::string path_;
};

TEST_F(VueReadTest, FileWithoutVersionNodeReadsFramesByTheOlderDesign) {
  Composition c = FullComposition(path_);
  Write(c);
  {
    File f(ehfa_FileOpen(path_.c_str(), "r+", nullptr, nullptr));
    // The older design is added to the file's own dictionary, as an entry can be written by it
    // only when the file can describe it.
    const Emif_Design *older = record::Define(emap::kVueMapFrame0Design, f->dictionary, nullptr);
    ASSERT_NE(older, nullptr);
    for (const char *frame : {":Map Composition:Layer 0:Map Frame", ":Map Composition:Layer 1:Map Frame"}) {
      // Each frame is read by the current design, turned into an entry of the older layout and
      // written back over itself. The strings read into the image are freed by the current design,
      // since that is the one which filled them.
      Emap_VueMapFrame_1 image{};
      ASSERT_NE(ehfa_ObjectRead(f.get(), frame, nullptr, EHFA_PATH, &image, emif_FindDesignByName(f->dictionary, "Emap_VueMapFrame_1", nullptr), nullptr), nullptr);
      record::Entry<emap::kVueMapFrame0Design.size> entry;
      record::PutVersion(emap::kVueMapFrame0Design, &image, entry.Data());
      ASSERT_NE(ehfa_ObjectWrite(f.get(), frame, nullptr, nullptr, EHFA_OVERWRITE, entry.Data(), older, nullptr),
                nullptr);
      record::FreeContents(emap::kVueMapFrameDesign, &image);
      // The entry must now carry the older type name. Otherwise the read below would not test the
      // older design at all.
      EXPECT_STREQ(ehfa_EntrySeek(f.get(), EHFA_PATH, frame, nullptr)->type, "Emap_VueMapFrame");
    }
  }
  DeleteEntry(path_, ":Map Composition:Vue Version");
  ErrorSlot err;
  Emap_VueReader reader{};
  // The reader is passed in to see the version it settled on: with no version node it has to be 0.
  Composition back = ReadBack(path_, err, &reader);
  ASSERT_NE(back, nullptr) << Chain(err);
  EXPECT_EQ(reader.version, 0);
  c->frames->orientedToMapSystem = 1; // the older design does not store it
  ExpectSameComposition(*c, *back);
}

TEST_F(VueReadTest, VersionsOtherThanZeroAndOneAreRefused) {
  Write(FullComposition(path_));
  Rewrite<emap::VueVersion>(
      path_, ":Map Composition:Vue Version", "Emap_VueVersion", [](emap::VueVersion &v) { v.version = 2; },
      emap::kVueVersionDesign);
  ErrorSlot err;
  EXPECT_EQ(ReadBack(path_, err), nullptr);
  EXPECT_TRUE(Warned(err, "emap_CompositionReadFromVue", 2,
                       "Error reading vue map composition version from output file"));
  // The newest report says which step failed. The unsupported number is named by an earlier
  // report, so the text of the whole chain is searched.
  EXPECT_NE(Chain(err).find("Unsupported composition version 2"), std::string::npos) << Chain(err);
}

TEST_F(VueReadTest, SkippedBandsShowTheRedFileAndASkippedRedBandDropsTheLayer) {
  Composition c = NewComposition(path_);
  Emap_Frame *frame = Frame(1, "F");
  // Five layers are stored and three come back. A skipped green or blue band is filled with the
  // red file's name. A skipped red band leaves nothing to fill in, so that layer is dropped, as is
  // the vector layer whose file was skipped.
  AddLayer(frame, EMAP_TRUECOLOR_LAYER, TrueColor("/d/r.img", EFIO_FILE_SKIPPED, "/d/b.img"));
  AddLayer(frame, EMAP_TRUECOLOR_LAYER, TrueColor("/d/r2.img", "/d/g2.img", EFIO_FILE_SKIPPED));
  AddLayer(frame, EMAP_TRUECOLOR_LAYER, TrueColor(EFIO_FILE_SKIPPED, "/d/g.img", "/d/b.img"));
  AddLayer(frame, EMAP_VECTOR_LAYER, Vector(EFIO_FILE_SKIPPED));
  AddLayer(frame, EMAP_VECTOR_LAYER, Vector("/d/kept"));
  AddFrame(c.get(), frame);
  Write(c);
  ErrorSlot err;
  Composition back = ReadBack(path_, err);
  ASSERT_NE(back, nullptr) << Chain(err);
  const Emap_Layer *layer = back->frames->layers;
  ASSERT_NE(layer, nullptr);
  auto *first = static_cast<Emap_TrueColorLayer *>(layer->data);
  EXPECT_EQ(std::vector<std::string>({first->redName, first->greenName, first->blueName}),
            std::vector<std::string>(3, "/d/r.img"));
  ASSERT_NE(layer = layer->next, nullptr);
  auto *second = static_cast<Emap_TrueColorLayer *>(layer->data);
  EXPECT_EQ(std::vector<std::string>({second->redName, second->greenName, second->blueName}),
            (std::vector<std::string>{"/d/r2.img", "/d/g2.img", "/d/r2.img"}));
  ASSERT_NE(layer = layer->next, nullptr);
  ASSERT_EQ(layer->kind, EMAP_VECTOR_LAYER);
  EXPECT_STREQ(static_cast<Emap_VectorLayer *>(layer->data)->name, "/d/kept");
  EXPECT_EQ(layer->next, nullptr);
}

TEST_F(VueReadTest, LayerTypeTextsDecideKindAndTemporaryFlag) {
  Composition c = NewComposition(path_);
  Emap_Frame *frame = Frame(1, "F");
  for (const char *name : {"/d/a", "/d/b", "/d/c", "/d/d"}) AddLayer(frame, EMAP_VECTOR_LAYER, Vector(name));
  AddFrame(c.get(), frame);
  Write(c);
  // The small first letter must be accepted as well as the capital that the writer uses. The next
  // two texts cover an unknown type and a known one that cannot stand inside a frame. Both entries
  // are passed over without failing the read, so the fourth layer follows the first in the list.
  SetLayerType(path_, ":Map Composition:Layer 0:Layer 0", "temporary Vector");
  SetLayerType(path_, ":Map Composition:Layer 0:Layer 1", "Bogus");
  SetLayerType(path_, ":Map Composition:Layer 0:Layer 2", "Frame");
  ErrorSlot err;
  Composition back = ReadBack(path_, err);
  ASSERT_NE(back, nullptr) << Chain(err);
  const Emap_Layer *layer = back->frames->layers;
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->kind, EMAP_VECTOR_LAYER);
  EXPECT_EQ(layer->temporary, 1);
  ASSERT_NE(layer = layer->next, nullptr);
  EXPECT_STREQ(static_cast<Emap_VectorLayer *>(layer->data)->name, "/d/d");
  EXPECT_EQ(layer->temporary, 0);
  EXPECT_EQ(layer->next, nullptr);
  // Both skipped entries are told, newest first, as warnings.
  EXPECT_TRUE(Warned(err, "emap_LayerReadFromVue", 4, "Layer 2 of type Frame has no place here: skipped"))
      << Chain(err);
  // Entries are read in order, so the warning about Layer 2 is the newest and the one about Layer
  // 1 comes behind it.
  ASSERT_NE(err->next, nullptr);
  EXPECT_TRUE(Warned(err->next, "emap_LayerReadFromVue", 3, "Unknown layer type Bogus"));
  EXPECT_EQ(err->severity, EERR_WARNING);
}

TEST_F(VueReadTest, EntriesWithoutPlaceAtCompositionLevelAreSkipped) {
  Composition c = FullComposition(path_);
  Write(c);
  // The stored composition says it has no annotation: its annotation entry has no place.
  Rewrite<Emap_VueMapComposition>(
      path_, ":Map Composition", "Emap_VueMapComposition",
      [](Emap_VueMapComposition &m) { m.compositionAnnotation = 0; }, emap::kVueMapCompositionDesign);
  ErrorSlot err;
  Composition back = ReadBack(path_, err);
  ASSERT_NE(back, nullptr) << Chain(err);
  EXPECT_EQ(back->annotation, nullptr);
  EXPECT_TRUE(Warned(err, "emap_LayerReadFromVue", 4, "Layer 2 of type Annotation has no place here: skipped"));
  // The expected composition is brought in line with what the reader should give. The pointer is
  // cleared as well, because the composition frees its annotation again when it is deleted.
  emap_AnnotationLayerFree(c->annotation, 1, nullptr);
  c->annotation = nullptr;
  ExpectSameComposition(*c, *back);
}

TEST_F(VueReadTest, AFrameAnnotationThatIsSkippedLeavesTheAnnotationLayerBeforeItALayer) {
  // The frame annotation is the frame's last entry: when it is skipped (its file skipped at the
  // user's request, or an entry of a type that is not read), the annotation layer before it was
  // taken for the frame annotation and left the frame's layers.
  const std::function<void(const std::string &)> skips[] = {
      [](const std::string &) {}, // the frame annotation's name is the skip marker
      [](const std::string &path) { SetLayerType(path, ":Map Composition:Layer 0:Layer 2", "Bogus"); },
  };
  for (std::size_t i = 0; i < std::size(skips); ++i) {
    SCOPED_TRACE(i);
    Composition c = NewComposition(path_);
    Emap_Frame *frame = Frame(1, "F");
    AddLayer(frame, EMAP_VECTOR_LAYER, Vector("/d/v"));
    AddLayer(frame, EMAP_ANNOTATION_LAYER, Annotation("/d/labels.ovr", EMAP_FILE_COORD));
    // Entries 0 and 1 are the layers and 2 is the frame annotation. In the first pass its name is
    // the skip marker, and in the second its type text is spoiled after the save.
    frame->annotation = Annotation(i == 0 ? EFIO_FILE_SKIPPED : "/d/frame.ovr", EMAP_MAP_COORD);
    AddFrame(c.get(), frame);
    Write(c);
    skips[i](path_);
    ErrorSlot err;
    Composition back = ReadBack(path_, err);
    ASSERT_NE(back, nullptr) << Chain(err);
    EXPECT_EQ(back->frames->annotation, nullptr);
    const Emap_Layer *layer = back->frames->layers;
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(layer = layer->next, nullptr);
    // The frame is stored as having an annotation, and the last entry that could be read is an
    // annotation too. It still has to stay a layer, because it is not the frame's last entry.
    ASSERT_EQ(layer->kind, EMAP_ANNOTATION_LAYER);
    EXPECT_STREQ(static_cast<Emap_AnnotationLayer *>(layer->data)->name, "/d/labels.ovr");
    EXPECT_EQ(layer->next, nullptr);
  }
}

TEST_F(VueReadTest, LastAnnotationLayerIsTheFrameAnnotationOnlyWhenStoredSo) {
  Composition c = NewComposition(path_);
  Emap_Frame *frame = Frame(1, "F");
  AddLayer(frame, EMAP_VECTOR_LAYER, Vector("/d/v"));
  // An annotation at the end of the layers looks in the file just like a frame annotation. Only
  // the frame's stored flag tells them apart, and it is not set here.
  AddLayer(frame, EMAP_ANNOTATION_LAYER, Annotation("/d/last.ovr", 1));
  AddFrame(c.get(), frame);
  Write(c);
  ErrorSlot err;
  Composition back = ReadBack(path_, err);
  ASSERT_NE(back, nullptr) << Chain(err);
  EXPECT_EQ(back->frames->annotation, nullptr);
  ExpectSameComposition(*c, *back);
}

TEST_F(VueReadTest, AnnotationWithoutCoordTypeHoldsMapCoordinates) {
  Composition c = NewComposition(path_);
  // Saved with file coordinates, so that the map coordinates expected after the deletion cannot
  // come from the stored value. With no frames on the page, the annotation is Layer 0.
  c->annotation = Annotation("/d/page.ovr", EMAP_FILE_COORD);
  Write(c);
  DeleteEntry(path_, ":Map Composition:Layer 0:Annotation Layer:Annotation CoordType");
  ErrorSlot err;
  Composition back = ReadBack(path_, err);
  ASSERT_NE(back, nullptr) << Chain(err);
  ASSERT_NE(back->annotation, nullptr);
  EXPECT_EQ(back->annotation->coordType, EMAP_MAP_COORD);
  EXPECT_STREQ(back->annotation->name, "/d/page.ovr");
}

TEST_F(VueReadTest, StoredValuesTheModelCannotHoldAreRefused) {
  const struct {
    const char *what;
    std::function<void(const std::string &)> damage;
    const char *reporter;
    int32_t code;
    const char *message;
  } cases[] = {
      {"terrain layer count above its names",
       [](const std::string &path) {
         Rewrite<Emap_VueTerraModel>(
             path, ":Map Composition:Layer 0:Layer 5:Terra Model Layer", "Emap_VueTerraModel",
             [](Emap_VueTerraModel &t) { t.layerCount = 4; }, emap::kVueTerraModelDesign);
       },
       "emap_TerraModelLayerReadFromVue", 3, "Layer count 4 exceeds the 3 stored layer names"},
      {"frame name of 300 characters",
       [](const std::string &path) {
         Rewrite<Emap_VueMapFrame_1>(
             path, ":Map Composition:Layer 1:Map Frame", "Emap_VueMapFrame_1",
             [](Emap_VueMapFrame_1 &f) { emif_EmifStringFromString(&f.name, std::string(300, 'n').c_str()); },
             emap::kVueMapFrameDesign);
       },
       "emap_FrameReadFromVue", 3, "Frame name of 300 characters longer than 255"},
      {"vector file name of 256 characters",
       [](const std::string &path) {
         Rewrite<Emap_VueVector>(
             path, ":Map Composition:Layer 0:Layer 3:Vector Layer", "Emap_VueVector",
             [](Emap_VueVector &v) { emif_EmifStringFromString(&v.fileName, std::string(256, 'v').c_str()); },
             emap::kVueVectorDesign);
       },
       "emap_VectorLayerReadFromVue", 3, "File name of 256 characters longer than 255"},
  };
  for (const auto &test : cases) {
    SCOPED_TRACE(test.what);
    // Each case starts from a sound file, which replaces the one damaged by the case before.
    Write(FullComposition(path_));
    test.damage(path_);
    ErrorSlot err;
    EXPECT_EQ(ReadBack(path_, err), nullptr);
    // The three cases share this outermost report. The function that found the bad value, and its
    // message, are further down the chain, so they are looked for in the text of all reports.
    EXPECT_TRUE(Warned(err, "emap_CompositionReadFromVue", 4, "Error reading vue layer from output file"));
    EXPECT_NE(Chain(err).find(test.message), std::string::npos) << Chain(err);
    EXPECT_NE(Chain(err).find(test.reporter), std::string::npos) << Chain(err);
    (void)test.code;
  }
}

// ---- Moved files -----------------------------------------------------------------------------------

// Finds moved files by their base names in the test's map.
int32_t Locate(void *userData, const char *fileName, void *, Eerr_ErrorReport **err) {
  // The map's keys are names without directories, as the file name arrives here in that form. For
  // an unknown name the answer is 0, meaning not found. Otherwise the new place is passed to the
  // library's own check, and its answer is returned.
  const auto &moved = *static_cast<const std::map<std::string, std::string> *>(userData);
  const auto found = moved.find(fileName);
  return found == moved.end() ? 0 : efio_FileNameVerify(found->second.c_str(), nullptr, nullptr, 0, err);
}

TEST_F(VueReadTest, OnlyTheFirstMovedDirectoryJoinsTheSearchPath) {
  std::filesystem::create_directories(dir_.str() + "/new1");
  std::filesystem::create_directories(dir_.str() + "/new2");
  taviron::testing::WriteText(Path("new1/x.img"), "x");
  taviron::testing::WriteText(Path("new2/y.img"), "y");
  Composition c = NewComposition(path_);
  Emap_Frame *frame = Frame(1, "F");
  Emap_GreyScaleLayer *x = emap_GreyScaleLayerCreate(1, nullptr);
  // The grey-scale layer is read first, so its new directory is the one that joins the search
  // path. The vector layer's file lies in a second directory and has to be found through the
  // callback too, without adding that directory.
  SetName(x->name, "/gone/a/x.img");
  AddLayer(frame, EMAP_GREYSCALE_LAYER, x);
  AddLayer(frame, EMAP_VECTOR_LAYER, Vector("/gone/b/y.img"));
  AddFrame(c.get(), frame);
  Write(c);

  const std::map<std::string, std::string> moved = {{"x.img", Path("new1/x.img")}, {"y.img", Path("new2/y.img")}};
  Emap_VueReader reader{};
  reader.verify = 1;
  // The user data is an untyped pointer that is not const. The cast is harmless because Locate
  // turns it back into a const map and only reads it.
  reader.userData = const_cast<std::map<std::string, std::string> *>(&moved);
  reader.locate = Locate;
  ErrorSlot err;
  Composition back = ReadBack(path_, err, &reader);
  ASSERT_NE(back, nullptr) << Chain(err);
  // Corrected names make the composition differ from its file, which the modified flag has to
  // show.
  EXPECT_EQ(back->modified, 1);
  EXPECT_EQ(reader.directoryAdded, 1);
  const Emap_Layer *layer = back->frames->layers;
  EXPECT_EQ(Text(static_cast<Emap_GreyScaleLayer *>(layer->data)->name), Path("new1/x.img"));
  EXPECT_EQ(Text(static_cast<Emap_VectorLayer *>(layer->next->data)->name), Path("new2/y.img"));
  // The search path holds new1 and not new2: without a callback only x.img is found.
  efio_FileNameCorrect(nullptr, nullptr, nullptr, nullptr, nullptr);
  // These directories do not exist, so the files can be found only by their base names along the
  // search path. The names are passed by address because a correction replaces them, and what the
  // pointers hold afterwards is freed.
  char *a = Dup("/elsewhere/x.img");
  char *b = Dup("/elsewhere/y.img");
  EXPECT_EQ(efio_FileNameCorrect(&a, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(efio_FileNameCorrect(&b, nullptr, nullptr, nullptr, nullptr), 0);
  emsc_HeapFree(a);
  emsc_HeapFree(b);
  // Read without moved files: nothing corrected, not modified.
  efio_FileNameVerifyAddDefaultPath(nullptr, nullptr);
  // This reader does not verify names, so the missing files under /gone are accepted as stored.
  Emap_VueReader plain{};
  Composition again = ReadBack(path_, err, &plain);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->modified, 0);
}

// A composition of frames of those names, each with one grey-scale layer of a file that is not
// there (so a verifying reader asks the locate function about it).
Composition FramesNamed(const std::string &path, std::initializer_list<const char *> names) {
  Composition c = NewComposition(path);
  uint16_t id = 0;
  for (const char *name : names) {
    // The number is raised before it is used, so frame ids start at 1.
    Emap_Frame *frame = Frame(++id, name);
    Emap_GreyScaleLayer *grey = emap_GreyScaleLayerCreate(1, nullptr);
    SetName(grey->name, (std::string("/gone/") + name + ".img").c_str());
    AddLayer(frame, EMAP_GREYSCALE_LAYER, grey);
    AddFrame(c.get(), frame);
  }
  return c;
}

// The frame names of a composition, in order.
std::vector<std::string> FrameNames(const Emap_Composition *c) {
  std::vector<std::string> names;
  // A null composition gives an empty list, so a failed read shows as a difference and not as a
  // crash.
  for (const Emap_Frame *f = c ? c->frames : nullptr; f; f = f->next) names.emplace_back(f->name);
  return names;
}

// Another save of the file commits while the composition is being read (from the locate function,
// between the reads of two layers): the reader gives one save's composition whole, never the
// frames of the first save before that moment and those of the second after it.
TEST_F(VueReadTest, ASaveCommittedDuringTheReadGivesOneWholeComposition) {
  Write(FramesNamed(path_, {"A1", "A2", "A3", "A4"}));
  struct Saver {
    std::string path;
    int calls = 0;
  } saver{path_};
  // The callback captures nothing and can therefore be passed as a plain function pointer. The
  // path and the call count reach it through the user data.
  auto locate = [](void *userData, const char *, void *, Eerr_ErrorReport **) -> int32_t {
    auto &s = *static_cast<Saver *>(userData);
    // The second call comes when one layer of the first save has already been read. The test for
    // exactly 2 keeps later calls from saving again, so the file stays still while the reader goes
    // through the newer composition.
    if (++s.calls == 2) {
      Composition other = FramesNamed(s.path, {"B1", "B2", "B3"});
      Eerr_ErrorReport *e = nullptr;
      emap_CompositionWrite(other.get(), &e);
      EXPECT_EQ(e, nullptr);
      eerr_DeleteErrorReportEx(&e);
    }
    return 0;
  };
  ErrorSlot err;
  Composition back(emap_CompositionParseQuery(path_.c_str(), 1, &saver, locate, &err));
  ASSERT_NE(back, nullptr) << taviron::testing::Chain(err);
  EXPECT_GE(saver.calls, 2);
  // The result must be the newer save. The frame A1 that was read before the save may not appear
  // in it, and neither may the remaining A frames.
  EXPECT_EQ(FrameNames(back.get()), (std::vector<std::string>{"B1", "B2", "B3"}));
}



TEST_F(VueTest, ExhaustedMemoryDuringAReadLeavesNothingBehind) {
  const std::string path = Path("full.map");
  Composition c = FullComposition(path);
  ErrorSlot err;
  emap_CompositionWrite(c.get(), &err);
  ASSERT_EQ(err.get(), nullptr) << Chain(err);
  c.reset();
  // Every record read defines its design in a dictionary of its own: a definition that runs out
  // of memory takes that dictionary, and the record made for the read, with it.
  Emap_Composition *made = nullptr;
  // The first function does a read with failing allocations and tells whether it succeeded. The
  // second deletes the composition of a successful read, so that whatever is still allocated would
  // have been left by the read itself. The pointer lives outside both because it passes from one
  // to the other.
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        File file(ehfa_FileOpen(path.c_str(), "r", nullptr, nullptr));
        Emap_VueReader reader{};
        reader.file = file.get();
        made = emap_CompositionReadFromVue(&reader, ":", "Map Composition", e);
        return made != nullptr;
      },
      [&] { emap_CompositionDelete(made, nullptr); }, {.limit = 5000, .newStride = 7});
}



// A read that runs short of memory fails with a report or gives the whole composition: a frame's
// projection or map information that could not be read was taken for one the frame lacks.
TEST_F(VueTest, ExhaustedMemoryNeverGivesAFrameWithoutItsProjection) {
  const std::string path = Path("full.map");
  Composition c = FullComposition(path);
  ErrorSlot err;
  emap_CompositionWrite(c.get(), &err);
  ASSERT_EQ(err.get(), nullptr) << Chain(err);
  const auto read = [&](int64_t failing) {
    // Declared before the file, so opening the file counts among the allocations that may fail.
    // With 0 none fails, which the first call uses to count how many a read makes.
    taviron::testing::FailAllocation fail(failing);
    File file(ehfa_FileOpen(path.c_str(), "r", nullptr, nullptr));
    Emap_VueReader reader{};
    reader.file = file.get();
    return Composition(file ? emap_CompositionReadFromVue(&reader, ":", "Map Composition", &err) : nullptr);
  };
  const int64_t start = emsc_TestAllocationCount();
  ASSERT_NE(read(0), nullptr) << Chain(err);
  const int64_t allocations = emsc_TestAllocationCount() - start;
  for (int64_t n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    Composition back = read(n);
    // No composition is an allowed outcome here. A composition together with a report, or one that
    // lacks a field, is not.
    if (!back) continue;
    EXPECT_EQ(err.get(), nullptr) << Chain(err);
    ExpectSameComposition(*c, *back);
  }
}

// A save that runs short of memory fails with a report or stores the whole composition: a raster
// layer known by its sampling alone was stored without its resampling when the copy of the
// method's name could not be made.
TEST_F(VueTest, ExhaustedMemoryNeverSavesACompositionShortOfAField) {
  const std::string path = Path("short.map");
  Composition c = FullComposition(path);
  const auto save = [&](int64_t failing) {
    // The file is removed each time so that every save starts from nothing and goes through the
    // allocations that were counted in the first run.
    std::remove(path.c_str());
    ErrorSlot err;
    taviron::testing::FailAllocation fail(failing);
    emap_CompositionWrite(c.get(), &err);
    return !err;
  };
  const int64_t start = emsc_TestAllocationCount();
  ASSERT_TRUE(save(0));
  const int64_t allocations = emsc_TestAllocationCount() - start;
  for (int64_t n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    if (!save(n)) continue;
    ErrorSlot err;
    Composition back = ReadBack(path, err);
    // The save claimed success, so the file must be readable and complete, including the
    // grey-scale method name that the writer makes from the sampling.
    ASSERT_NE(back, nullptr) << Chain(err);
    ExpectSameComposition(*c, *back);
  }
}

// A save over an earlier one while memory runs short either fails with a report, leaving the
// earlier composition, or replaces it: a failed look-up of the earlier node never passes for its
// absence (the new subtree then went in beside the old one, which is what the file kept reading).
TEST_F(VueTest, ExhaustedMemoryNeverLeavesTheEarlierSaveInPlaceOfASuccessfulOne) {
  const std::string path = Path("again.map");
  Composition c = FullComposition(path);
  ErrorSlot err;
  emap_CompositionWrite(c.get(), &err);
  ASSERT_EQ(err.get(), nullptr) << Chain(err);
  const double earlier = c->displayScale;
  c->displayScale = 0.125;
  bool saved = false;
  // Lets a later allocation fail in each pass until a save gets through. A failed save leaves the
  // earlier composition, so each pass meets the same file as the one before. The limit ends the
  // loop should no save ever succeed.
  for (int64_t n = 1; !saved && n < 1000; ++n) {
    SCOPED_TRACE(n);
    {
      // The block ends the failing before the check, so ReadBack has all the memory it needs and
      // its result speaks for the save alone.
      taviron::testing::FailAllocation fail(n);
      emap_CompositionWrite(c.get(), &err);
    }
    saved = !err;
    Composition back = ReadBack(path, err);
    ASSERT_NE(back, nullptr) << Chain(err);
    // The scale tells the two saves apart: 0.125 after a success and the earlier 0.5 after a
    // failure. The single child checked below rules out a new node standing beside the old one.
    EXPECT_EQ(back->displayScale, saved ? 0.125 : earlier);
    File f(ehfa_FileOpen(path.c_str(), "r", nullptr, nullptr));
    EXPECT_EQ(Children(f.get(), ":"), std::vector<std::string>{"Map Composition"});
  }
  EXPECT_TRUE(saved);
}

// A name's node part that cannot be taken apart while memory runs short never stands for the
// default node: the save and the open either fail with a report or use the node the name gives.
TEST_F(VueTest, ExhaustedMemoryNeverTurnsTheNamedNodeIntoTheDefault) {
  const std::string path = Path("nodes.map"), named = path + "(:Maps:Page One)";
  Composition c = FullComposition(named);
  // Makes a new file that holds just the parent node, so that no pass finds a node left by an
  // earlier save.
  const auto fresh = [&] {
    std::remove(path.c_str());
    File f(ehfa_FileCreate(path.c_str(), nullptr, nullptr));
    ASSERT_NE(ehfa_EntryWrite(f.get(), ":", "Maps", "Group", EHFA_CHILD, nullptr), nullptr);
  };
  bool saved = false;
  for (int64_t n = 1; !saved && n < 1000; ++n) {
    SCOPED_TRACE(n);
    // A fatal assertion inside the function would leave that function only. The macro makes it end
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(fresh());
    ErrorSlot err;
    {
      taviron::testing::FailAllocation fail(n);
      emap_CompositionWrite(c.get(), &err);
    }
    saved = !err;
    if (saved) {
      File f(ehfa_FileOpen(path.c_str(), "r", nullptr, nullptr));
      // A save that had lost the node part would have put a Map Composition node at the root,
      // beside Maps.
      EXPECT_EQ(Children(f.get(), ":"), std::vector<std::string>{"Maps"});
      EXPECT_EQ(Children(f.get(), ":Maps"), std::vector<std::string>{"Page One"});
    }
  }
  ASSERT_TRUE(saved);

  // The file holds a composition at the default node beside the named one.
  Composition other = FullComposition(path);
  // The two compositions differ in this value alone, 0.75 against 0.5, so it shows which of the
  // two nodes the open used.
  other->displayScale = 0.75;
  ErrorSlot err;
  emap_CompositionWrite(other.get(), &err);
  ASSERT_EQ(err.get(), nullptr) << Chain(err);
  bool opened = false;
  for (int64_t n = 1; !opened && n < 1000; ++n) {
    SCOPED_TRACE(n);
    Composition back;
    {
      taviron::testing::FailAllocation fail(n);
      back.reset(emap_CompositionParse(named.c_str(), &err));
    }
    opened = back != nullptr;
    if (opened) {
      EXPECT_EQ(back->displayScale, c->displayScale);
    } else {
      // An open that gives no composition must say why. Running out of memory may not look like a
      // file without a composition.
      EXPECT_NE(err.get(), nullptr);
    }
  }
  EXPECT_TRUE(opened);
}

} // namespace
