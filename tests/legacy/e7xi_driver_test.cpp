// The raster driver of legacy images, through the ordinary layer calls of the raster framework.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "crash_testing.h"
#include "e7xi.h"
#include "e7xi_testing.h"
#include "eimg.h"
#include "emsc.h"
#include "esta.h"
#include "taviron_testing.h"

using namespace taviron::testing;

namespace {

// Each test writes a small image into the fixture's folder, closes it, and reads it back, mostly
// through the eimg layer calls and in places by calling the e7xi driver directly. A layer name is
// the file's path plus a node such as "(:Layer_2)", whose number counts from 1 while the driver's
// band counts from 0. Failures are followed through the error reports: a direct driver call leaves
// the driver's report on top, while a call through the framework puts its own report above it.
class E7xiDriverTest : public FolderTest {
protected:
  void SetUp() override {
    // What the format and the image files' path keep for the process is made before the heap is
    // counted.
    emsc_HeapFree(e7xi_CreateTrailerLAN(nullptr));
    // The folder does not exist, so this open fails and the close is handed a null layer. The two
    // calls are made for what they leave allocated in the process, not for their results.
    const std::string none = (TempRoot() / "e7xi_no_such_folder" / "none.img").string();
    eimg_LayerClose(eimg_LayerOpen(none.c_str(), nullptr, nullptr, 0), nullptr);
    // Comes last, so that those lasting allocations are already there and are not counted as a
    // leak of the first test.
    FolderTest::SetUp();
  }
};

// Owns an open layer and closes it at the end of the scope, also when a failed ASSERT leaves the
// test early. It must not be copied, as both copies would close the same handle.
struct Layer {
  Eimg_Layer *layer = nullptr;
  ~Layer() { eimg_LayerClose(layer, nullptr); }
};

// The image has three bands of 5 x 4 pixels. The listing must name them in band order, with the
// full path before the node, so that a listed name can be opened as it stands.
TEST_F(E7xiDriverTest, LayerNamesListEveryBand) {
  const std::string path = Path("image.lan");
  ASSERT_TRUE(WriteTestImage(path, E7XI_PACK_8BIT, 3, 5, 4));
  ErrorSlot err;
  Estr_StringList *names = eimg_LayerGetNames(path.c_str(), nullptr, &err);
  ASSERT_NE(names, nullptr) << Chain(err);
  ASSERT_EQ(names->count, 3);
  for (int32_t i = 0; i < 3; ++i)
    EXPECT_EQ(std::string(names->strings[i]), path + "(:Layer_" + std::to_string(i + 1) + ")");
  eimg_LayerNameStackDelete(names, nullptr);
}

// Reads the second of three bands in each packing, so that an offset that ignores the band or the
// packed row size gives wrong pixels.
TEST_F(E7xiDriverTest, ALayerReadsItsBandThroughTheLayerCalls) {
  const std::string path = Path("image.lan");
  for (int32_t ipack : {E7XI_PACK_8BIT, E7XI_PACK_4BIT, E7XI_PACK_16BIT}) {
    SCOPED_TRACE(ipack);
    // The packings share one path, so the image of the previous round has to go first.
    std::remove(path.c_str());
    ASSERT_TRUE(WriteTestImage(path, ipack, 3, 5, 4));
    ErrorSlot err;
    Layer open{eimg_LayerOpen((path + "(:Layer_2)").c_str(), nullptr, &err, 0)};
    ASSERT_NE(open.layer, nullptr) << Chain(err);
    Eimg_Layer *layer = open.layer;
    EXPECT_EQ(layer->width, 5);
    EXPECT_EQ(layer->height, 4);
    // A block is one image row: 5 pixels wide and 1 high, which makes 4 blocks down for the 4
    // rows.
    EXPECT_EQ(layer->blockWidth, 5);
    EXPECT_EQ(layer->blockHeight, 1);
    EXPECT_EQ(layer->blocksDown, 4);
    EXPECT_EQ(layer->layerType, EIMG_ATHEMATIC);
    // Node "Layer_2" is band index 1, the same index that TestPixel is given below.
    EXPECT_EQ(static_cast<E7xi_File *>(layer->driver)->band, 1);
    // Into a rectangle of the layer's type and into f64.
    for (int32_t type : {layer->pixelType, int32_t{EGDA_TYPE_F64}}) {
      Egda_BaseData *rect = eimg_PixelRectCreate(5, 4, type, nullptr);
      ASSERT_EQ(eimg_LayerRead(layer, 0, 0, 5, 4, rect, &err), 0) << Chain(err);
      for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 5; ++c) {
          // Rows are stepped by the pitch, not by width times element size, since a row may be
          // longer than its pixels.
          const uint8_t *at = rect->origin + r * rect->pitch + c * rect->elementSize;
          double got = 0;
          // The f64 pass checks the conversion from the stored type. Types other than f64 and u16
          // are read as one byte per pixel, so 4-bit pixels must arrive unpacked.
          if (type == EGDA_TYPE_F64) std::memcpy(&got, at, 8);
          else if (type == EGDA_TYPE_U16) got = *reinterpret_cast<const uint16_t *>(at);
          else got = *at;
          ASSERT_EQ(got, TestPixel(ipack, 1, r, c)) << r << ", " << c;
        }
      eimg_PixelRectDelete(rect, nullptr);
    }
  }
}

// Reads windows that hang over the right and bottom edges and then over the left and top ones. The
// pixels outside the image must be written as 0, not skipped.
TEST_F(E7xiDriverTest, ARectanglePastTheEdgesIsClippedAndZeroFilled) {
  const std::string path = Path("image.lan");
  for (int32_t ipack : {E7XI_PACK_8BIT, E7XI_PACK_4BIT}) {
    std::remove(path.c_str());
    ASSERT_TRUE(WriteTestImage(path, ipack, 2, 5, 4));
    ErrorSlot err;
    Layer open{eimg_LayerOpen((path + "(:Layer_1)").c_str(), nullptr, &err, 0)};
    ASSERT_NE(open.layer, nullptr) << Chain(err);
    Egda_BaseData *rect = eimg_PixelRectCreate(4, 3, EGDA_TYPE_U8, nullptr);
    // Filled with 0x77 first, so that a pixel the read leaves alone shows up instead of passing as
    // a zero.
    std::memset(rect->data, 0x77, static_cast<std::size_t>(rect->pitch) * 3);
    ASSERT_EQ(eimg_LayerRead(open.layer, 3, 2, 4, 3, rect, &err), 0) << Chain(err);
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 4; ++c) {
        // The window starts at column 3, row 2 of a 5 x 4 image. Columns 3 and 4 and rows 2 and 3
        // are inside, so the top left 2 x 2 of the rectangle holds pixels and the rest is 0.
        const int32_t want = 2 + r < 4 && 3 + c < 5 ? TestPixel(ipack, 0, 2 + r, 3 + c) : 0;
        EXPECT_EQ(rect->origin[r * rect->pitch + c], want) << ipack << ": " << r << ", " << c;
      }
    // A window left of and above the image.
    ASSERT_EQ(eimg_LayerRead(open.layer, -2, -1, 4, 3, rect, &err), 0) << Chain(err);
    EXPECT_EQ(rect->origin[0], 0);
    // With the window at (-2, -1), image pixel (0, 0) lands in column 2, row 1 of the rectangle.
    EXPECT_EQ(rect->origin[rect->pitch + 2], TestPixel(ipack, 0, 0, 0));
    eimg_PixelRectDelete(rect, nullptr);
  }
}

// A rectangle whose element size is not its pixel type's is refused, through the driver and the
// layer call alike, before a pixel is written past its storage.
TEST_F(E7xiDriverTest, ARectangleWhoseElementSizeDisagreesWithItsTypeIsRefused) {
  const std::string path = Path("image.lan");
  ASSERT_TRUE(WriteTestImage(path, E7XI_PACK_8BIT, 1, 8, 4));
  ErrorSlot err;
  Layer open{eimg_LayerOpen((path + "(:Layer_1)").c_str(), nullptr, &err, 0)};
  ASSERT_NE(open.layer, nullptr) << Chain(err);
  // Each case changes one of the two fields, so that the type and the element size are each seen
  // to be checked against the other.
  const struct {
    const char *what;
    int32_t pixelType;   // stored in a rectangle of bytes
    int32_t elementSize;
  } cases[] = {{"a type of 8 bytes over bytes", EGDA_TYPE_F64, 1},
               {"an element size of 8 over bytes", EGDA_TYPE_U8, 8},
               {"a type of 2 bytes over bytes", EGDA_TYPE_U16, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Egda_BaseData *rect = eimg_PixelRectCreate(8, 2, EGDA_TYPE_U8, nullptr);
    ASSERT_NE(rect, nullptr);
    // 8 x 2 bytes are the whole storage. Taken as f64, a single row would already need 64 bytes.
    std::memset(rect->data, 0x77, 16);
    // The fields are changed after the rectangle is made, so its storage keeps the size of a
    // rectangle of bytes.
    rect->pixelType = c.pixelType;
    rect->elementSize = c.elementSize;
    // Columns 4 to 11 of an image 8 wide: the window holds pixels to copy and pixels to zero, and
    // neither may be written.
    e7xi_GetPixelRectangle(open.layer, 4, 0, 8, 2, nullptr, rect, &err);
    EXPECT_TRUE(Reported(err, "e7xi_GetPixelRectangle", 1, "Invalid layer or pixel rectangle")) << Chain(err);
    EXPECT_NE(eimg_LayerRead(open.layer, 4, 0, 8, 2, rect, &err), 0);
    // The layer call refuses it before its driver is asked.
    EXPECT_TRUE(Reported(err, "eimg_LayerRead", 2, nullptr)) << Chain(err);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rect->data), 16), std::string(16, '\x77'));
    // The true type and element size are put back before the delete, so that it sees the rectangle
    // as it was created.
    rect->pixelType = EGDA_TYPE_U8;
    rect->elementSize = 1;
    eimg_PixelRectDelete(rect, nullptr);
  }
}

// Writes a trailer for one band of a LAN image and reads it back through a layer, then asks for a
// colour table, which a LAN file does not have.
TEST_F(E7xiDriverTest, StatisticsAndHistogramOfALanLayer) {
  const std::string path = Path("image.lan");
  E7xi_File *file = CreateTestImage(path, E7XI_PACK_8BIT, 2, 4, 4);
  ASSERT_NE(file, nullptr);
  ErrorSlot err;
  // The second value is the maximum and the fourth the median, the two that are checked after the
  // round trip.
  Esta_Statistics statistics{1, 200, 50, 40, 30, 9};
  Esta_Histogram *histogram = esta_HistogramCreate(256, nullptr, nullptr);
  // Entry i holds the count i, so a value read back tells which entry it came from.
  for (int32_t i = 0; i < 256; ++i) reinterpret_cast<double *>(histogram->histdata.origin)[i] = i;
  // Band index 1 is written here and read below as "Layer_2".
  ASSERT_EQ(e7xi_WriteTrailerLAN(file, 1, &statistics, histogram, &err), 0);
  esta_HistogramDelete(histogram, nullptr);
  // The file is closed before the layer is opened, so what is read has been through the file.
  ASSERT_EQ(e7xi_FileClose(file, &err), 0);

  Layer open{eimg_LayerOpen((path + "(:Layer_2)").c_str(), nullptr, &err, 0)};
  ASSERT_NE(open.layer, nullptr) << Chain(err);
  Esta_Statistics *read = eimg_StatisticsRead(open.layer, nullptr, &err);
  ASSERT_NE(read, nullptr) << Chain(err);
  EXPECT_EQ(read->maximum, 200);
  EXPECT_EQ(read->median, 40);
  esta_StatisticsDelete(read, nullptr);
  // A count of -1 asks for the whole table, here 256 entries.
  histogram = eimg_HistogramRead(open.layer, nullptr, 0, -1, &err);
  ASSERT_NE(histogram, nullptr) << Chain(err);
  EXPECT_EQ(histogram->histdata.rows, 256);
  EXPECT_EQ(reinterpret_cast<double *>(histogram->histdata.origin)[200], 200);
  esta_HistogramDelete(histogram, nullptr);
  // A first entry and count past the table: the part past it reads 0.
  histogram = eimg_HistogramRead(open.layer, nullptr, 250, 10, &err);
  ASSERT_NE(histogram, nullptr) << Chain(err);
  // Starting at 250, entry 5 is number 255, the last of the table, and entry 6 would be number
  // 256.
  EXPECT_EQ(reinterpret_cast<double *>(histogram->histdata.origin)[5], 255);
  EXPECT_EQ(reinterpret_cast<double *>(histogram->histdata.origin)[6], 0);
  esta_HistogramDelete(histogram, nullptr);
  EXPECT_EQ(eimg_ColorTableRead(open.layer, nullptr, EIMG_COLOR_RED, 0, -1, &err), nullptr);
  // The framework's report is on top, so the driver's own is looked for one step down the chain.
  EXPECT_TRUE(Reported(err->next, "e7xi_ColorTableRead", 1, "Unable to read color table for .LAN file"))
      << Chain(err);

  // The layer is athematic, so the list holds the LAN extension alone.
  Estr_StringList *extensions = e7xi_GetExtList(open.layer);
  ASSERT_NE(extensions, nullptr);
  ASSERT_EQ(extensions->count, 1);
  EXPECT_STREQ(extensions->strings[0], "*.lan");
  estr_StringListDelete(extensions, nullptr);
}

// Writes a thematic image with three classes whose trailer has a green table and class names, and
// checks what is read both for the tables it has and for those it lacks.
TEST_F(E7xiDriverTest, AGisLayerReadsItsColoursAndClassNames) {
  const std::string path = Path("map.gis");
  E7xi_File *file = CreateTestImage(path, E7XI_PACK_8BIT, 1, 4, 4);
  ASSERT_NE(file, nullptr);
  ErrorSlot err;
  file->header.nclass = 3;
  // The class count is changed in memory first. It must reach the header in the file, from which
  // the layer takes its number of classes.
  ASSERT_EQ(e7xi_ReWriteHeader(file, &err), 0);
  Esta_ColorTable *green = esta_ColorTableCreate(3, nullptr);
  Esta_ClassNames *names = esta_ClassNamesCreate(3, nullptr);
  const char *texts[] = {"water", "forest", "town"};
  for (int32_t i = 0; i < 3; ++i) {
    // The greens are 0, 0.5 and 1, three values that stay distinct when stored as bytes.
    reinterpret_cast<double *>(green->origin)[i] = i / 2.0;
    // The strings come from the emsc heap and pass to the table. Deleting the table is their only
    // release here.
    char *copy = static_cast<char *>(emsc_HeapMalloc(std::strlen(texts[i]) + 1));
    std::strcpy(copy, texts[i]);
    reinterpret_cast<char **>(names->origin)[i] = copy;
  }
  ASSERT_EQ(e7xi_WriteTrailerGIS(file, 3, nullptr, green, nullptr, nullptr, names, &err), 0) << Chain(err);
  ASSERT_EQ(e7xi_FileClose(file, &err), 0);
  esta_ColorTableDelete(green, nullptr);
  esta_ClassNamesDelete(names, nullptr);

  // No node is given: the plain path opens the image's single band.
  Layer open{eimg_LayerOpen(path.c_str(), nullptr, &err, 0)};
  ASSERT_NE(open.layer, nullptr) << Chain(err);
  EXPECT_EQ(open.layer->layerType, EIMG_THEMATIC);
  EXPECT_EQ(open.layer->numberOfClasses, 3);
  green = eimg_ColorTableRead(open.layer, nullptr, EIMG_COLOR_GREEN, 1, -1, &err);
  ASSERT_NE(green, nullptr) << Chain(err);
  // Three rows come back although the read starts at entry 1, so -1 stands for the number of
  // classes and not for the entries that are left.
  ASSERT_EQ(green->rows, 3);
  // 0.5 x 255 is 127.5, rounded up to 128, so the value returns as about 0.502. The test compares
  // with the stored step, not with 0.5.
  EXPECT_EQ(reinterpret_cast<double *>(green->origin)[0], 128 / 255.0); // 0.5 stored as 128
  EXPECT_EQ(reinterpret_cast<double *>(green->origin)[1], 1.0);
  EXPECT_EQ(reinterpret_cast<double *>(green->origin)[2], 0); // past the table
  esta_ColorTableDelete(green, nullptr);
  names = eimg_ClassNamesRead(open.layer, nullptr, 0, -1, &err);
  ASSERT_NE(names, nullptr) << Chain(err);
  EXPECT_STREQ(reinterpret_cast<char **>(names->origin)[2], "town");
  esta_ClassNamesDelete(names, nullptr);
  // The trailer has no histogram.
  Esta_Histogram *histogram = eimg_HistogramRead(open.layer, nullptr, 0, -1, &err);
  ASSERT_NE(histogram, nullptr) << Chain(err);
  // A missing histogram reads as zeros and is no error, unlike the opacity table below, which is
  // refused.
  EXPECT_EQ(reinterpret_cast<double *>(histogram->histdata.origin)[0], 0);
  esta_HistogramDelete(histogram, nullptr);
  EXPECT_EQ(eimg_ColorTableRead(open.layer, nullptr, EIMG_COLOR_OPACITY, 0, -1, &err), nullptr);
  EXPECT_TRUE(Reported(err->next, "e7xi_ColorTableRead", 7, "Invalid color table requested")) << Chain(err);
}

// A table given to be filled whose elements are not of the entries' type (bytes where counts and
// colours are f64 and names strings) is refused and left as it was, through the layer calls too.
TEST_F(E7xiDriverTest, ATableOfAnotherTypeIsRefusedAndLeftAsItWas) {
  const std::string path = Path("map.gis");
  E7xi_File *file = CreateTestImage(path, E7XI_PACK_8BIT, 1, 4, 4);
  ASSERT_NE(file, nullptr);
  ErrorSlot err;
  file->header.nclass = 3;
  ASSERT_EQ(e7xi_ReWriteHeader(file, &err), 0);
  Esta_ColorTable *red = esta_ColorTableCreate(3, nullptr);
  Esta_Histogram *counts = esta_HistogramCreate(3, nullptr, nullptr);
  Esta_ClassNames *names = esta_ClassNamesCreate(3, nullptr);
  for (int32_t i = 0; i < 3; ++i) {
    reinterpret_cast<double *>(red->origin)[i] = 1.0;
    reinterpret_cast<double *>(counts->histdata.origin)[i] = 10.0 + i;
    char *copy = static_cast<char *>(emsc_HeapMalloc(2));
    copy[0] = static_cast<char>('a' + i);
    reinterpret_cast<char **>(names->origin)[i] = copy;
  }
  // Red, counts and names are written, so each read below has real data to deliver and is refused
  // for the type of the table alone.
  ASSERT_EQ(e7xi_WriteTrailerGIS(file, 3, red, nullptr, nullptr, counts, names, &err), 0) << Chain(err);
  ASSERT_EQ(e7xi_FileClose(file, &err), 0);
  esta_ColorTableDelete(red, nullptr);
  esta_HistogramDelete(counts, nullptr);
  esta_ClassNamesDelete(names, nullptr);

  Layer open{eimg_LayerOpen(path.c_str(), nullptr, &err, 0)};
  ASSERT_NE(open.layer, nullptr) << Chain(err);
  Eimg_Layer *layer = open.layer;
  Egda_BaseData *bytes = egda_BaseDataCreate(3, 1, EGDA_TYPE_U8, EGDA_TABLE, nullptr, &err);
  ASSERT_NE(bytes, nullptr) << Chain(err);
  Esta_Histogram byteCounts{};
  // This copies the description, not the storage: both point to the same three bytes. Only the
  // original is deleted, and a write through either shows in the check below.
  byteCounts.histdata = *bytes;
  const struct {
    const char *what;
    std::function<bool(Eerr_ErrorReport **)> read; // true: something was handed back
    const char *reporter;
    int32_t code;
  } cases[] = {
      {"colour table",
       [&](Eerr_ErrorReport **e) { return e7xi_ColorTableRead(layer, bytes, EIMG_COLOR_RED, 0, -1, e); },
       "e7xi_ColorTableRead", 8},
      {"histogram", [&](Eerr_ErrorReport **e) { return e7xi_HistogramRead(layer, &byteCounts, 0, -1, e); },
       "e7xi_HistogramRead", 7},
      {"class names", [&](Eerr_ErrorReport **e) { return e7xi_ClassNamesRead(layer, bytes, 0, -1, e); },
       "e7xi_ClassNamesRead", 5},
      {"colour table through the layer",
       [&](Eerr_ErrorReport **e) { return eimg_ColorTableRead(layer, bytes, EIMG_COLOR_RED, 0, -1, e); },
       "eimg_ColorTableRead", 5},
      {"histogram through the layer",
       [&](Eerr_ErrorReport **e) { return eimg_HistogramRead(layer, &byteCounts, 0, -1, e); },
       "eimg_HistogramRead", 7},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // 0x55 is the letter U, so an untouched table compares equal to "UUU". It is filled anew for
    // each case, so that one case cannot hide behind another.
    std::memset(bytes->origin, 0x55, 3);
    EXPECT_FALSE(c.read(&err));
    EXPECT_TRUE(Reported(err, c.reporter, c.code)) << Chain(err);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes->origin), 3), "UUU");
  }
  egda_BaseDataDelete(bytes, nullptr);
  // Tables of their own types are filled as before.
  names = e7xi_ClassNamesRead(layer, nullptr, 0, -1, &err);
  ASSERT_NE(names, nullptr) << Chain(err);
  EXPECT_STREQ(reinterpret_cast<char **>(names->origin)[1], "b");
  esta_ClassNamesDelete(names, nullptr);
}

// An image is known by the word at the start of its file, not by its extension: the ".lan" files
// with the word in lower case, cut short or missing altogether are turned down without an error
// slot.
TEST_F(E7xiDriverTest, TheInstanceTestWantsTheHeaderWord) {
  ASSERT_TRUE(WriteTestImage(Path("image.lan"), E7XI_PACK_8BIT, 3, 2, 2));
  WriteText(Path("lower.lan"), "head74 and more");
  WriteText(Path("short.lan"), "HEAD7");
  EXPECT_EQ(e7xi_InstanceTest((Path("image.lan") + "(:Layer_2)").c_str()), 1);
  EXPECT_EQ(e7xi_InstanceTest(Path("lower.lan").c_str()), 0);
  EXPECT_EQ(e7xi_InstanceTest(Path("short.lan").c_str()), 0);
  EXPECT_EQ(e7xi_InstanceTest(Path("none.lan").c_str()), 0);
}

// What is no regular file is no image, at once: a pipe nobody writes under the image's name or a
// companion's is never waited on (each call runs in a child that an alarm ends should it wait).
TEST_F(E7xiDriverTest, PipesAreNeitherImagesNorCompanions) {
  ASSERT_EQ(mkfifo(Path("pipe.lan").c_str(), 0600), 0);
  ASSERT_TRUE(WriteTestImage(Path("image.lan"), E7XI_PACK_8BIT, 3, 2, 2));
  // mkfifo fails on a name that exists, so any trailer file left by the image writer is removed
  // first.
  std::remove(Path("image.sta").c_str());
  ASSERT_EQ(mkfifo(Path("image.sta").c_str(), 0600), 0); // the trailer of a ".lan" image
  const struct {
    const char *what;
    // Returns the child's exit status, 0 for success. The lambdas capture nothing, as a plain
    // function pointer requires, and so get the folder as an argument.
    int (*call)(const std::string &folder);
  } cases[] = {
      {"instance test", [](const std::string &folder) {
         return e7xi_InstanceTest((folder + "/pipe.lan").c_str()) == 0 ? 0 : 1;
       }},
      {"open with a piped trailer", [](const std::string &folder) {
         Eerr_ErrorReport *err = nullptr;
         E7xi_File *file = e7xi_FileOpen((folder + "/image.lan").c_str(), "r", nullptr, &err);
         // The image must still open, but as one without a trailer: neither the file nor its name
         // may be kept.
         const bool opened = file && !file->trailerFile && !file->trailerName;
         if (file) e7xi_FileClose(file, nullptr);
         eerr_DeleteErrorReportEx(&err);
         return opened ? 0 : 1;
       }},
  };
  const std::string folder = Path("");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
      // The alarm's signal ends the child after 30 seconds. Its status is then not 0, and a
      // hanging call fails the test instead of blocking the run.
      alarm(30);
      return c.call(folder);
    });
    EXPECT_EQ(run.status, 0);
  }
}

// The file asked about is the file part of the layer name, as the layer open takes it: a folder
// whose name holds "(", a path longer than 255 characters and the "file:node" form are images too.
TEST_F(E7xiDriverTest, TheInstanceTestFindsTheFileOfEveryLayerName) {
  // A search for the first "(" would cut this path inside the folder name.
  const std::string bracketed = Path("scan (2)");
  // Two folders of 120 characters keep each name within the usual limit of 255 for one component,
  // while the path with "/image.lan" comes to more than 250 even before the test folder is added.
  const std::string deep = Path(std::string(120, 'd')) + "/" + std::string(120, 'e');
  std::filesystem::create_directories(bracketed);
  std::filesystem::create_directories(deep);
  const struct {
    std::string file, layer;
  } cases[] = {
      {bracketed + "/image.lan", bracketed + "/image.lan(:Layer_2)"},
      {bracketed + "/image.lan", bracketed + "/image.lan"},
      {deep + "/image.lan", deep + "/image.lan(:Layer_2)"},
      {Path("image.lan"), Path("image.lan") + ":Layer_2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.layer);
    // The first two cases use the same file, so it is removed before it is written again.
    std::remove(c.file.c_str());
    ASSERT_TRUE(WriteTestImage(c.file, E7XI_PACK_8BIT, 3, 2, 2));
    EXPECT_EQ(e7xi_InstanceTest(c.layer.c_str()), 1);
    ErrorSlot err;
    Layer open{eimg_LayerOpen(c.layer.c_str(), nullptr, &err, 0)};
    ASSERT_NE(open.layer, nullptr) << Chain(err);
    // The layer carries the driver's function table, which shows that this driver opened it and
    // not the framework's own format.
    EXPECT_EQ(open.layer->external, e7xi_GetExternalFunctions());
  }
}

// Asking the drivers about an image file must not drop the locks this process holds on it: a
// driver that opened and closed the file to read its header would let another process write in
// the middle of a transaction of another connection.
TEST_F(E7xiDriverTest, OpeningAnImageFileLeavesItsLocksInPlace) {
  const std::string name = Path("held.img");
  {
    Egda_BaseData *rect = eimg_PixelRectCreate(4, 4, EGDA_TYPE_U8, nullptr);
    // The inner scope closes this layer before the transaction starts, so no handle of the set-up
    // is open while the locks are watched.
    Layer made;
    made.layer = eimg_LayerCreate((name + "(:Layer_1)").c_str(), 1, EGDA_TYPE_U8, 4, 4, nullptr, nullptr, 0);
    ASSERT_NE(made.layer, nullptr);
    EXPECT_EQ(eimg_LayerWrite(made.layer, 0, 0, 4, 4, rect, nullptr), 0);
    eimg_PixelRectDelete(rect, nullptr);
  }
  // The question has to be asked from another process, because POSIX record locks do not conflict
  // within the process that holds them.
  auto lockedForOthers = [&] { return LockedForOtherProcesses(name); };
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(name.c_str(), &db), SQLITE_OK);
  // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first statement
  // that needs it.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Checked before the layer calls, so that a lock lost later can be put down to the call just
  // made.
  ASSERT_TRUE(lockedForOthers());
  {
    ErrorSlot err;
    Layer open;
    open.layer = eimg_LayerOpen((name + "(:Layer_1)").c_str(), nullptr, &err, 0);
    ASSERT_NE(open.layer, nullptr) << Chain(err);
    // No driver claimed the file: it is in the framework's own format, yet the locks must outlast
    // the asking.
    EXPECT_EQ(open.layer->external, nullptr);
    EXPECT_TRUE(lockedForOthers()) << "opening the layer";
  }
  // Closing is checked apart from opening, since POSIX drops a process's locks on a file when it
  // closes any descriptor of it.
  EXPECT_TRUE(lockedForOthers()) << "closing the layer";
  Estr_StringList *names = eimg_LayerGetNames(name.c_str(), nullptr, nullptr);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names->strings[0], (name + "(:Layer_1)").c_str());
  eimg_LayerNameStackDelete(names, nullptr);
  EXPECT_TRUE(lockedForOthers()) << "listing the layers";
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

TEST_F(E7xiDriverTest, OpenFailuresAreReported) {
  ASSERT_TRUE(WriteTestImage(Path("image.lan"), E7XI_PACK_8BIT, 3, 2, 2));
  // A bare layer with just its name set is enough to call the driver's open without the framework.
  Eimg_Layer layer{};
  std::string name = Path("none.lan") + "(:Layer_1)";
  layer.name = name.data();
  ErrorSlot err;
  // The driver returns the layer it was given even when the open fails. Failure shows in the
  // report and in the driver field staying null.
  EXPECT_EQ(e7xi_LayerOpen(&layer, &err), &layer);
  EXPECT_TRUE(Reported(err, "e7xi_LayerOpen", 1075, "e7xi_FileOpen failed"));
  EXPECT_EQ(layer.driver, nullptr);
  // Bands past the file's, and nodes without a band number (which opened the first band).
  for (const char *node : {"(:Layer_4)", "(:Layer_0)", "(:../../etc/passwd)", "(:Layer_..)", "(:Layer_1x)",
                           "(:Layer_)", "(:Layer_ 2)", "(:Layer_+2)"}) {
    name = Path("image.lan") + node;
    // Set again after each assignment, because a string may move its characters when it grows.
    layer.name = name.data();
    // The image has bands 1 to 3, so 4 and 0 are out of range. The other nodes want strict digits:
    // " 2" and "+2" would pass a parser like strtol, and "1x" would be read as 1.
    EXPECT_EQ(e7xi_LayerOpen(&layer, &err), &layer);
    EXPECT_TRUE(Reported(err, "e7xi_LayerOpen", 1085, nullptr)) << node;
    EXPECT_EQ(layer.driver, nullptr);
  }
  EXPECT_EQ(e7xi_LayerOpen(nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "e7xi_LayerOpen", 1059, "Args"));
  // Through the framework the driver's report stands below the framework's.
  EXPECT_EQ(eimg_LayerOpen((Path("image.lan") + "(:Layer_9)").c_str(), nullptr, &err, 0), nullptr);
  EXPECT_TRUE(Reported(err, "eimg_LayerOpen", 2, nullptr));
}

TEST_F(E7xiDriverTest, FormatListsFollowTheLayerType) {
  EXPECT_STREQ(e7xi_GetFormatName(), "NORIX 7.5");
  // Without a layer both titles are listed, LAN before GIS.
  Estr_StringList *titles = e7xi_GetTitleList(nullptr);
  ASSERT_NE(titles, nullptr);
  ASSERT_EQ(titles->count, 2);
  EXPECT_STREQ(titles->strings[0], "NORIX 7.5 LAN");
  EXPECT_STREQ(titles->strings[1], "NORIX 7.5 GIS");
  estr_StringListDelete(titles, nullptr);
  Eimg_Layer layer{};
  layer.layerType = EIMG_THEMATIC;
  Estr_StringList *extensions = e7xi_GetExtList(&layer);
  ASSERT_NE(extensions, nullptr);
  ASSERT_EQ(extensions->count, 1);
  EXPECT_STREQ(extensions->strings[0], "*.gis");
  estr_StringListDelete(extensions, nullptr);
  // A type that is neither thematic nor athematic has no extension, and the answer is a null list,
  // not an empty one.
  layer.layerType = EIMG_FFT_OF_REAL_DATA;
  EXPECT_EQ(e7xi_GetExtList(&layer), nullptr);
  EXPECT_EQ(e7xi_GetExternalFunctions()->instanceTest, &e7xi_InstanceTest);
  EXPECT_EQ(e7xi_GetExternalFunctions()->reserved, 0);
}

TEST_F(E7xiDriverTest, MapInformationAndProjectionOfALayer) {
  const std::string path = Path("image.lan");
  ASSERT_TRUE(WriteTestImage(path, E7XI_PACK_8BIT, 1, 3, 3));
  ErrorSlot err;
  Layer open{eimg_LayerOpen(path.c_str(), nullptr, &err, 0)};
  ASSERT_NE(open.layer, nullptr) << Chain(err);
  Eprj_MapInfo *info = e7xi_MapInfoRead(open.layer, nullptr, &err);
  ASSERT_NE(info, nullptr) << Chain(err);
  EXPECT_EQ(info->upperLeftCenter->x, 0); // a file made without map information: file coordinates
  // Three pixels lie at centres 0, 1 and 2. Rows go down while y goes up, so the last row is at
  // -2.
  EXPECT_EQ(info->lowerRightCenter->x, 2);
  EXPECT_EQ(info->lowerRightCenter->y, -2);
  eprj_MapInfoFree(&info);
  // Without a projection in the file the result is null with a report, whereas missing map
  // information above was replaced by a default.
  EXPECT_EQ(e7xi_ProParametersRead(open.layer, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "e7xi_ProParametersRead", 2, "Error reported by function e7xi_7xProRead"));
}

} // namespace

namespace {

// Runs the layer calls under failing allocations. The first function makes the call and says
// whether it succeeded, and the second, where there is one, releases the result.
TEST_F(E7xiDriverTest, LayerCallsSurviveAllocationFailures) {
  const std::string path = Path("image.lan");
  // 4-bit pixels read into f64 below take the read through unpacking and conversion as well.
  E7xi_File *file = CreateTestImage(path, E7XI_PACK_4BIT, 2, 6, 3);
  ASSERT_NE(file, nullptr);
  Esta_Statistics statistics{0, 15, 7, 7, 7, 1};
  ASSERT_EQ(e7xi_WriteTrailerLAN(file, 1, &statistics, nullptr, nullptr), 0);
  ASSERT_EQ(e7xi_FileClose(file, nullptr), 0);
  const std::string name = path + "(:Layer_2)";
  // Declared outside the functions, so that the one that releases can reach what the other
  // obtained.
  Eimg_Layer *layer = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **err) { return (layer = eimg_LayerOpen(name.c_str(), nullptr, err, 0)) != nullptr; },
                          [&] { eimg_LayerClose(layer, nullptr); });
  // Opened with no failures in force. The sweeps below share this layer, so it must stay usable
  // after a call on it has failed.
  Layer open{eimg_LayerOpen(name.c_str(), nullptr, nullptr, 0)};
  ASSERT_NE(open.layer, nullptr);
  Esta_Histogram *histogram = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **err) { return (histogram = eimg_HistogramRead(open.layer, nullptr, 0, -1, err)) != nullptr; },
                          [&] { esta_HistogramDelete(histogram, nullptr); });
  Estr_StringList *names = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **err) { return (names = eimg_LayerGetNames(path.c_str(), nullptr, err)) != nullptr; },
                          [&] { estr_StringListDelete(names, nullptr); });
  Egda_BaseData *rect = eimg_PixelRectCreate(6, 3, EGDA_TYPE_F64, nullptr);
  // The rectangle is made beforehand and used again, so a successful read leaves nothing to
  // release and no second function is passed.
  SweepAllocationFailures([&](Eerr_ErrorReport **err) { return eimg_LayerRead(open.layer, 0, 0, 6, 3, rect, err) == 0; });
  eimg_PixelRectDelete(rect, nullptr);
}

} // namespace
