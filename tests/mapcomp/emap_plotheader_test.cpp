/*
 * Checks how plot file headers are defined, built, stored in a file and read back, and how each of
 * these steps fails. The fixture registers the header's design in its own toolkit record, and
 * files created or opened with that record can then hold a header. A typical test builds a header
 * from a colour name, units and page size, changes some fields, writes it, reads it into a second
 * record and compares the two. Errors gather in an ErrorSlot passed along the calls, so a clean
 * slot at the end also covers the deletes and closes before it. Two tests patch the stored bytes
 * between closing and reopening a file, and one makes allocations fail.
 */
#include "emap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "ehfa.h"
#include "emap_plotheader_internal.h"
#include "emif.h"
#include "emsc.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

// A toolkit record of the test's own with the package's designs in it, and plot files under it.
class PlotFileHeaderTest : public taviron::testing::FolderTest {
protected:
  // The folder is set up first and removed last, with the toolkit record's life inside it. The
  // null error argument means a failure of emap_Init shows up only in the tests that use the
  // design.
  void SetUp() override {
    FolderTest::SetUp();
    emap_Init(&toolkit_, nullptr);
  }
  void TearDown() override {
    emap_ToolkitClose(&toolkit_, nullptr);
    FolderTest::TearDown();
  }
  // A null toolkit is passed on as it is, which is how a test gets a file without a toolkit
  // record. A failure is only an EXPECT, because ASSERT cannot be used in a function that returns
  // a value, so a caller may still receive null.
  Ehfa_File *Create(const std::string &name, Eint_InitToolkitData *toolkit) {
    ErrorSlot err;
    Ehfa_File *file = ehfa_FileCreate(Path(name).c_str(), toolkit, &err);
    EXPECT_NE(file, nullptr) << Chain(err);
    return file;
  }
  // The braces clear the record, so emap_Init starts from a null plotFileHeader. Files keep being
  // used together with this record, so each test closes its files before TearDown closes it.
  Eint_InitToolkitData toolkit_{};
};

// Initializing twice must keep both the slot and the design in it, since a second design would
// leave holders of the first with a different pointer.
TEST_F(PlotFileHeaderTest, InitDefinesTheDesignOnceAndCloseLeavesItWhenAReportIsHeld) {
  ErrorSlot err;
  // The toolkit holds a pointer to a slot that in turn holds the design, so both levels are saved
  // and compared separately.
  void **slot = toolkit_.plotFileHeader;
  ASSERT_NE(slot, nullptr);
  void *design = *slot;
  EXPECT_STREQ(emif_DesignName(static_cast<Emif_Design *>(design)), "Emap_PlotFileHeader");
  emap_Init(&toolkit_, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(toolkit_.plotFileHeader, slot);
  EXPECT_EQ(*slot, design);
  // With an error already pending, emap_ToolkitClose leaves the slot in place. The report is
  // deleted here by the test, and TearDown later closes the same record with no report held.
  Eerr_ErrorReport *held = eerr_CreateErrorReport("earlier", 1, EERR_FATAL, nullptr, "failed");
  emap_ToolkitClose(&toolkit_, &held);
  EXPECT_EQ(toolkit_.plotFileHeader, slot);
  eerr_DeleteErrorReportEx(&held);
  emap_Init(nullptr, &err);
  EXPECT_TRUE(Reported(err, "emap_init", 1, "Toolkit has not been initialized"));
}

// The stored design is the one plot files of other programs hold: these item types, names,
// enumerations and nested designs, as the designs are defined with raw type codes.
TEST_F(PlotFileHeaderTest, TheStoredDesignHoldsTheItemsOfPlotFiles) {
  ErrorSlot err;
  Emif_Dictionary *dictionary = emif_DictionaryCreate(&err);
  // The end mark of a name list travels through a variable argument list, so it needs a real
  // pointer type; a bare 0 would be passed as an int, which can be narrower than a pointer.
  const char *none = nullptr;
  // The nested designs are created before the header's design, which refers to them by name.
  ASSERT_NE(emif_DesignCreate(dictionary, "Emap_ScreenInfo", &err, 14, "size", 270, "angle", 4, 0), nullptr)
      << Chain(err);
  ASSERT_NE(emif_DesignCreate(dictionary, "Emap_ResponseSamples", &err, 524, "layerResponse", 0), nullptr)
      << Chain(err);
  // Each enumerated item is followed by its names up to a null pointer, and the last 0 ends the
  // items. "model" has no names at all, so its null comes straight after the item's name. Order
  // matters throughout: moving an item or a name describes another layout.
  Emif_Design *expected = emif_DesignCreate(
      dictionary, "Emap_PlotFileHeader", &err, 11, "color", 3, "colorType", "EMAP_ADDITIVE", "EMAP_SUBTRACTIVE",
      none, 14, "mediaWidth", 14, "mediaHeight", 11, "mapWidth", 11, "mapHeight", 520, "unitType", 11,
      "pageOffsetX", 11, "pageOffsetY", 14, "dotsDensityWidth", 14, "dotsDensityHeight", 520, "dotsUnitType", 3,
      "errorDiffusion", "EMSC_FALSE", "EMSC_TRUE", none, 1, "screenInfo", "Emap_ScreenInfo", 11,
      "totalWidthDots", 11, "totalHeightDots", 3, "mirror", "EMSC_FALSE", "EMSC_TRUE", none, 3, "pixelType", "u1",
      "u2", "u4", "u8", "s8", none, 513, "responseSamples", "Emap_ResponseSamples", 9, "postScriptLevel", 14,
      "postScriptVersion", 9, "numOfCopies", 9, "intensLevels", 3, "controlD", "EMSC_FALSE", "EMSC_TRUE", none, 3,
      "model", none, 0);
  ASSERT_NE(expected, nullptr) << Chain(err);
  // A design of that name with another layout would be refused.
  const auto *design = static_cast<const Emif_Design *>(*toolkit_.plotFileHeader);
  // Getting back the very pointer made above shows that the dictionary took the toolkit's design
  // to be the one it already had.
  EXPECT_EQ(emif_AddDesignToDictionary(dictionary, design, &err), expected) << Chain(err);
  EXPECT_EQ(emif_FindDesignByName(nullptr, "Emap_ScreenInfo", nullptr), nullptr); // only the header's kept
  EXPECT_EQ(emif_FindDesignByName(nullptr, "Emap_ResponseSamples", nullptr), nullptr);
  emif_DictionaryDelete(dictionary, &err);
  EXPECT_FALSE(err);
}

// One curve per colour plane, five for the four planes of CMYK.
TEST(PlotFileHeaderSlots, OnePerPlaneAndFiveForFour) {
  struct Case {
    uint32_t color;
    int32_t slots;
  };
  // The count follows the bits set in the colour: 112 is 64 + 32 + 16 and gives three, 127 has
  // seven bits and gives seven. Only the four-plane set breaks the pattern, with five slots
  // instead of four, and no colour gives none.
  for (Case c : {Case{0, 0}, Case{EMAP_BLACK, 1}, Case{112, 3},
                 Case{EMAP_BLACK | EMAP_CYAN | EMAP_MAGENTA | EMAP_YELLOW, 5}, Case{127, 7}})
    EXPECT_EQ(taviron::emap::ResponseSlots(c.color), c.slots) << c.color;
}

TEST_F(PlotFileHeaderTest, AHeaderForAFileFollowsItsColourUnitsAndPage) {
  ErrorSlot err;
  struct Case {
    const char *color;
    uint32_t bits;
    int32_t slots;
  };
  // Colour names match in either case. "grey" yields a header with no colour bits and no curves,
  // and it is not an error.
  for (Case c : {Case{"RGB", 112, 3}, Case{"rgb", 112, 3}, Case{"Black", 1, 1}, Case{"grey", 0, 0}}) {
    Emap_PlotFileHeader *header = emap_PlotFileHeaderForFile(c.color, "inches", 100, 850, 1100, &err);
    ASSERT_NE(header, nullptr) << Chain(err);
    EXPECT_EQ(header->color, c.bits) << c.color;
    ASSERT_EQ(header->responseSamples.count, c.slots) << c.color;
    // No curves means a null array rather than an empty allocation, while each curve that exists
    // starts without samples.
    EXPECT_EQ(header->responseSamples.data == nullptr, c.slots == 0);
    for (int32_t i = 0; i < c.slots; ++i) EXPECT_EQ(header->responseSamples.data[i].layerResponse.count, 0);
    // The page is given in dots and the medium in metres: 850 dots at 100 per inch are 8.5 inches,
    // times 0.0254 gives 0.2159. The height goes the same way, 11 inches giving 0.2794.
    EXPECT_NEAR(header->mediaWidth, 0.2159, 1e-9);
    EXPECT_NEAR(header->mediaHeight, 0.2794, 1e-9);
    // Density is converted the other way, 100 / 0.0254 = 3937.008 dots per metre, hence the wider
    // tolerance.
    EXPECT_NEAR(header->dotsDensityWidth, 3937.0, 0.1);
    EXPECT_EQ(header->dotsDensityHeight, header->dotsDensityWidth);
    EXPECT_EQ(header->totalWidthDots, 850u);
    EXPECT_EQ(header->totalHeightDots, 1100u);
    EXPECT_STREQ(header->unitType.string, "meters");
    EXPECT_STREQ(header->dotsUnitType.string, "meters");
    // From here on, the values are defaults that none of the arguments in this loop changes.
    EXPECT_EQ(header->screenInfo.size, 60.0);
    EXPECT_EQ(header->screenInfo.angle[1], 105.0);
    EXPECT_EQ(header->intensLevels, 256);
    EXPECT_EQ(header->controlD, 1);
    EXPECT_EQ(header->model, 999);
    EXPECT_EQ(header->pixelType, 3);
    EXPECT_EQ(header->postScriptLevel, 0);
    EXPECT_EQ(header->colorType, EMAP_ADDITIVE);
    emap_PlotFileHeaderDelete(header, &err);
  }
  // Deleting a null header must do nothing and report nothing. The slot checked next has been
  // shared by all the calls above.
  emap_PlotFileHeaderDelete(nullptr, &err);
  EXPECT_FALSE(err);
}

// A page that counts no whole dots in 32 bits, a resolution that is no positive number and units
// the converter does not know describe no page: each is refused, where it used to give a header
// of a huge page (a negative size), an unbounded one (not a number) or one in metres.
TEST_F(PlotFileHeaderTest, AHeaderForAFileRefusesAPageItCannotCount) {
  struct Case {
    const char *units;
    double dotsPerUnit, width, height;
  };
  const double nan = std::nan(""), inf = INFINITY;
  // 4294967296 is 2^32, one more than a 32-bit count holds. A height of -0.5 is refused as well,
  // although cutting off its fraction would leave 0. In the last case 1e307 per millimetre is
  // 1e310 per metre, beyond a double's range of about 1.8e308.
  for (Case c : {Case{"inches", 100, -1, 1100}, Case{"inches", 100, 850, -0.5}, Case{"inches", 100, nan, 1100},
                 Case{"inches", 100, 850, inf}, Case{"inches", 100, 4294967296.0, 1100},
                 Case{"inches", 100, 1e300, 1e300}, Case{"inches", 0, 850, 1100}, Case{"inches", -100, 850, 1100},
                 Case{"inches", nan, 850, 1100}, Case{"inches", inf, 850, 1100}, Case{"furlongs", 100, 850, 1100},
                 Case{"", 100, 850, 1100}, Case{nullptr, 100, 850, 1100},
                 // dots per millimetre whose dots per metre pass the largest double
                 Case{"millimeters", 1e307, 100, 100}}) {
    // A fresh slot for each case ties the report checked below to this call and not to an earlier
    // one.
    ErrorSlot err;
    EXPECT_EQ(emap_PlotFileHeaderForFile("rgb", c.units, c.dotsPerUnit, c.width, c.height, &err), nullptr)
        << (c.units ? c.units : "(null)") << " " << c.dotsPerUnit << " " << c.width << " x " << c.height;
    // The slot is tested first because the rest of the condition reads through it. Code 2 sets
    // these refusals apart from the code 1 reports checked elsewhere here.
    EXPECT_TRUE(err && err->code == 2 && std::string(err->reporter) == "emap_PlotFileHeaderForFile") << Chain(err);
  }
  // The edges that count: a page of no dots is unbounded, the largest count is kept.
  ErrorSlot err;
  Emap_PlotFileHeader *header = emap_PlotFileHeaderForFile("rgb", "inches", 100, 0, 4294967295.0, &err);
  ASSERT_NE(header, nullptr) << Chain(err);
  EXPECT_EQ(header->totalWidthDots, 0u);
  EXPECT_EQ(header->totalHeightDots, 4294967295u);
  emap_PlotFileHeaderDelete(header, &err);
}

// Count and text are joined so that one comparison covers both: a count of 7 with "meters" gives
// "7:meters". A null string is spelled out, since building a std::string from null is undefined.
std::string Text(const Emap_String &text) {
  return std::to_string(text.count) + ":" + (text.string ? text.string : "(null)");
}

// Every field of two headers, the curves' samples included.
void ExpectSameHeader(const Emap_PlotFileHeader &a, const Emap_PlotFileHeader &b) {
  EXPECT_EQ(a.color, b.color);
  EXPECT_EQ(a.colorType, b.colorType);
  EXPECT_EQ(a.mediaWidth, b.mediaWidth);
  EXPECT_EQ(a.mediaHeight, b.mediaHeight);
  EXPECT_EQ(a.mapWidth, b.mapWidth);
  EXPECT_EQ(a.mapHeight, b.mapHeight);
  EXPECT_EQ(Text(a.unitType), Text(b.unitType));
  EXPECT_EQ(a.pageOffsetX, b.pageOffsetX);
  EXPECT_EQ(a.pageOffsetY, b.pageOffsetY);
  EXPECT_EQ(a.dotsDensityWidth, b.dotsDensityWidth);
  EXPECT_EQ(a.dotsDensityHeight, b.dotsDensityHeight);
  EXPECT_EQ(Text(a.dotsUnitType), Text(b.dotsUnitType));
  EXPECT_EQ(a.errorDiffusion, b.errorDiffusion);
  EXPECT_EQ(a.screenInfo.size, b.screenInfo.size);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.screenInfo.angle[i], b.screenInfo.angle[i]) << "angle " << i;
  EXPECT_EQ(a.totalWidthDots, b.totalWidthDots);
  EXPECT_EQ(a.totalHeightDots, b.totalHeightDots);
  EXPECT_EQ(a.mirror, b.mirror);
  EXPECT_EQ(a.pixelType, b.pixelType);
  // The counts must agree before the loops index both arrays. A failed ASSERT leaves only this
  // helper, and the calling test carries on.
  ASSERT_EQ(a.responseSamples.count, b.responseSamples.count);
  for (int32_t i = 0; i < a.responseSamples.count; ++i) {
    const Emap_SampleArray &x = a.responseSamples.data[i].layerResponse;
    const Emap_SampleArray &y = b.responseSamples.data[i].layerResponse;
    ASSERT_EQ(x.count, y.count) << "curve " << i;
    for (int32_t j = 0; j < x.count; ++j) EXPECT_EQ(x.data[j], y.data[j]) << "curve " << i << " sample " << j;
  }
  EXPECT_EQ(a.postScriptLevel, b.postScriptLevel);
  EXPECT_EQ(a.postScriptVersion, b.postScriptVersion);
  EXPECT_EQ(a.numOfCopies, b.numOfCopies);
  EXPECT_EQ(a.intensLevels, b.intensLevels);
  EXPECT_EQ(a.controlD, b.controlD);
  EXPECT_EQ(a.model, b.model);
}

// Writing stores every field; a second write without overwrite leaves the stored header alone.
TEST_F(PlotFileHeaderTest, WriteThenReadGivesBackTheHeader) {
  ErrorSlot err;
  Ehfa_File *file = Create("a.plt", &toolkit_);
  Emap_PlotFileHeader *header = emap_PlotFileHeaderForFile("rgb", "inches", 300, 2550, 3300, &err);
  // Every field away from what a new header or the header for a file holds.
  header->colorType = EMAP_SUBTRACTIVE;
  header->mapWidth = 1200;
  header->mapHeight = 1600;
  header->pageOffsetX = 7;
  header->pageOffsetY = 9;
  emif_EmifStringFromString(&header->dotsUnitType, "inches");
  // The two densities now differ, so a mix-up of width and height on the way to the file would
  // show.
  header->dotsDensityHeight = 150;
  header->errorDiffusion = 1;
  header->screenInfo = {85.0, {15.0, 75.0, 0.0, 45.0}};
  header->mirror = 1;
  header->pixelType = 4;
  header->postScriptLevel = 2;
  header->postScriptVersion = 2017.5;
  header->numOfCopies = 3;
  header->intensLevels = 16;
  header->controlD = 0;
  header->model = 12;
  // Only the middle of the three curves gets samples, so empty and filled curves are stored side
  // by side. The buffer comes from the library's heap because the header owns it from here on; the
  // test releases it only by deleting the header.
  header->responseSamples.data[1].layerResponse.count = 3;
  header->responseSamples.data[1].layerResponse.data =
      static_cast<int32_t *>(emsc_HeapMalloc(3 * sizeof(int32_t)));
  // A value beyond 16 bits and a negative one show that samples keep their full width and sign.
  header->responseSamples.data[1].layerResponse.data[0] = 1 << 30;
  header->responseSamples.data[1].layerResponse.data[2] = -40;
  EXPECT_EQ(emap_PlotFileHeaderWrite("a.plt", file, header, 0, &err), 1) << Chain(err);

  // A null record makes the read allocate a header, which the caller then deletes.
  Emap_PlotFileHeader *read = emap_PlotFileHeaderRead(file, nullptr, &err);
  ASSERT_NE(read, nullptr) << Chain(err);
  ExpectSameHeader(*read, *header);

  Emap_PlotFileHeader *other = emap_PlotFileHeaderForFile("black", "inches", 72, 100, 100, &err);
  // Declining to overwrite returns 0 but is no error, so the slot stays clear.
  EXPECT_EQ(emap_PlotFileHeaderWrite("a.plt", file, other, 0, &err), 0);
  EXPECT_FALSE(err);
  // Given an existing record, the read fills that one and returns it. Colour 112 shows that the
  // first header is still stored.
  EXPECT_EQ(emap_PlotFileHeaderRead(file, read, &err), read);
  EXPECT_EQ(read->color, 112u);
  EXPECT_EQ(emap_PlotFileHeaderWrite("a.plt", file, other, 1, &err), 1) << Chain(err);
  EXPECT_EQ(emap_PlotFileHeaderRead(file, read, &err), read);
  EXPECT_EQ(read->color, 1u);
  // The reused record held three curves; reading the black header must bring it down to one.
  EXPECT_EQ(read->responseSamples.count, 1);
  emap_PlotFileHeaderDelete(other, &err);
  emap_PlotFileHeaderDelete(read, &err);
  emap_PlotFileHeaderDelete(header, &err);
  ehfa_FileClose(file, &err);
  EXPECT_FALSE(err) << Chain(err);
}

// A page wider than the printable area is stored turned; the caller's record is as it was.
TEST_F(PlotFileHeaderTest, AWidePageIsStoredTurned) {
  ErrorSlot err;
  Ehfa_File *file = Create("turned.plt", &toolkit_);
  Emap_PlotFileHeader *header = emap_PlotFileHeaderForFile("black", "inches", 100, 850, 1100, &err);
  header->mapWidth = 1000;
  header->mapHeight = 700;
  // The name argument may be null. The page of 1000 by 700 is wider than the 850 dots available,
  // so it is stored as 700 by 1000.
  EXPECT_EQ(emap_PlotFileHeaderWrite(nullptr, file, header, 0, &err), 1) << Chain(err);
  // The turn applies to what is stored, so the caller can write the same record again without
  // turning it back.
  EXPECT_EQ(header->mapWidth, 1000u);
  EXPECT_EQ(header->mapHeight, 700u);
  Emap_PlotFileHeader *read = emap_PlotFileHeaderRead(file, nullptr, &err);
  ASSERT_NE(read, nullptr) << Chain(err);
  EXPECT_EQ(read->mapWidth, 700u);
  EXPECT_EQ(read->mapHeight, 1000u);
  emap_PlotFileHeaderDelete(read, &err);
  emap_PlotFileHeaderDelete(header, &err);
  ehfa_FileClose(file, &err);
}

// Only a page wider than a bounded printable area is turned: an unbounded width (0) holds any
// page as it is, and so does a width the page just fills.
TEST_F(PlotFileHeaderTest, OnlyAPageWiderThanItsPrintableAreaIsStoredTurned) {
  struct Case {
    const char *what;
    double width; // dots of the printable area, 0: unbounded
    // The page as the caller sets it, then as the file should return it.
    uint32_t mapWidth, mapHeight, storedWidth, storedHeight;
  } cases[] = {
      {"unbounded", 0, 1000, 700, 1000, 700},
      {"unbounded, tall", 0, 700, 1000, 700, 1000},
      {"filled", 1000, 1000, 700, 1000, 700},
      {"wider", 850, 1000, 700, 700, 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot err;
    Ehfa_File *file = Create(std::string(c.what) + ".plt", &toolkit_);
    ASSERT_NE(file, nullptr);
    // The height is left unbounded in each case, so the width alone decides. A page of 1000 stays
    // as it is in a width of 1000 and is turned in a width of 850.
    Emap_PlotFileHeader *header = emap_PlotFileHeaderForFile("black", "inches", 100, c.width, 0, &err);
    ASSERT_NE(header, nullptr) << Chain(err);
    header->mapWidth = c.mapWidth;
    header->mapHeight = c.mapHeight;
    EXPECT_EQ(emap_PlotFileHeaderWrite(nullptr, file, header, 0, &err), 1) << Chain(err);
    Emap_PlotFileHeader *read = emap_PlotFileHeaderRead(file, nullptr, &err);
    ASSERT_NE(read, nullptr) << Chain(err);
    EXPECT_EQ(read->mapWidth, c.storedWidth);
    EXPECT_EQ(read->mapHeight, c.storedHeight);
    EXPECT_EQ(header->mapWidth, c.mapWidth);
    emap_PlotFileHeaderDelete(read, &err);
    emap_PlotFileHeaderDelete(header, &err);
    ehfa_FileClose(file, &err);
  }
}

TEST_F(PlotFileHeaderTest, AFileWithoutAToolkitRecordOrHeaderIsReported) {
  ErrorSlot err;
  Ehfa_File *bare = Create("bare.plt", nullptr);
  Emap_PlotFileHeader *header = emap_PlotFileHeaderCreate(&err);
  // Overwriting is allowed here, so the refusal can come only from the lack of a toolkit record.
  EXPECT_EQ(emap_PlotFileHeaderWrite("bare.plt", bare, header, 1, &err), 0);
  EXPECT_TRUE(Reported(err, "emap_plotfileheaderwrite", 1, "Toolkit has not been initialized"));
  EXPECT_EQ(emap_PlotFileHeaderRead(bare, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "emap_PlotFileHeaderRead", 1, "Toolkit has not been initialized"));
  ehfa_FileClose(bare, &err);

  Ehfa_File *empty = Create("empty.plt", &toolkit_);
  // A failed read returns null even when given a record, and that record still belongs to the
  // caller, who deletes it below.
  EXPECT_EQ(emap_PlotFileHeaderRead(empty, header, &err), nullptr);
  EXPECT_TRUE(Reported(err, "emap_PlotFileHeaderRead", 1, "Can't read plotheader for plot file"));
  // The read's own report sits on top of a further one that describes the underlying failure.
  EXPECT_NE(err->next, nullptr);
  ehfa_FileClose(empty, &err);
  emap_PlotFileHeaderDelete(header, &err);
}

// A stored header whose counts promise more bytes than the record holds is refused, never
// trusted for an allocation.
TEST_F(PlotFileHeaderTest, AStoredCountBeyondTheRecordIsRefused) {
  ErrorSlot err;
  Ehfa_File *file = Create("count.plt", &toolkit_);
  Emap_PlotFileHeader *header = emap_PlotFileHeaderForFile("rgb", "inches", 100, 850, 1100, &err);
  ASSERT_EQ(emap_PlotFileHeaderWrite("count.plt", file, header, 0, &err), 1) << Chain(err);
  // The file is closed before its bytes are read and patched, so that the header is complete on
  // disk.
  ehfa_FileClose(file, &err);
  std::string bytes = taviron::testing::ReadText(Path("count.plt"));
  // A string is stored as a four-byte count, low byte first, and then its characters. The count of
  // 7 is the six letters of "meters" and the terminator. The explicit length of 10 is needed
  // because the zero bytes would otherwise end the literal early.
  const std::string units("\x07\x00\x00\x00meters", 10);
  const size_t at = bytes.find(units); // the medium's units
  ASSERT_NE(at, std::string::npos);
  // Low byte first, the counts are 0x7fffff00, or 2147483392, and 64, in place of 7. Each
  // replacement is four bytes long, so the position found above still holds in the second round.
  for (const std::string &count : {std::string("\x00\xff\xff\x7f", 4), std::string("\x40\x00\x00\x00", 4)}) {
    bytes.replace(at, 4, count);
    taviron::testing::WriteText(Path("count.plt"), bytes);
    file = ehfa_FileOpen(Path("count.plt").c_str(), "r", &toolkit_, &err);
    ASSERT_NE(file, nullptr) << Chain(err);
    // The read is tried with and without a caller's record, since a failure has different things
    // to protect: nothing may be returned from the first, and nothing changed in the second.
    EXPECT_EQ(emap_PlotFileHeaderRead(file, nullptr, &err), nullptr);
    EXPECT_TRUE(Reported(err, "emap_PlotFileHeaderRead", 1, "Can't read plotheader for plot file"))
        << Chain(err);
    EXPECT_EQ(emap_PlotFileHeaderRead(file, header, &err), nullptr);
    EXPECT_EQ(header->color, 112u); // the caller's record as it was
    EXPECT_STREQ(header->unitType.string, "meters");
    ehfa_FileClose(file, &err);
  }
  emap_PlotFileHeaderDelete(header, &err);
}

// A stored header that no longer reads is still the file's header: overwriting replaces it, so the
// file reads back the new one, and without overwrite it stays alone (a second header beside it
// would never be read).
TEST_F(PlotFileHeaderTest, AStoredHeaderThatDoesNotReadIsReplacedOrKept) {
  struct Case {
    // What is passed to the write, what it should return, and whether the file reads back
    // afterwards.
    int32_t overwrite, written;
    bool reads;
  } cases[] = {{1, 1, true}, {0, 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.overwrite);
    ErrorSlot err;
    Ehfa_File *file = Create("damaged.plt", &toolkit_);
    ASSERT_NE(file, nullptr);
    Emap_PlotFileHeader *header = emap_PlotFileHeaderForFile("rgb", "inches", 100, 850, 1100, &err);
    ASSERT_EQ(emap_PlotFileHeaderWrite("damaged.plt", file, header, 0, &err), 1) << Chain(err);
    ehfa_FileClose(file, &err);
    std::string bytes = taviron::testing::ReadText(Path("damaged.plt"));
    const size_t at = bytes.find(std::string("\x07\x00\x00\x00meters", 10)); // the medium's units
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 4, std::string("\x00\xff\xff\x7f", 4));
    taviron::testing::WriteText(Path("damaged.plt"), bytes);

    // The file is opened for update, as the write has to change a file that already exists.
    file = ehfa_FileOpen(Path("damaged.plt").c_str(), "r+", &toolkit_, &err);
    ASSERT_NE(file, nullptr) << Chain(err);
    Emap_PlotFileHeader *other = emap_PlotFileHeaderForFile("black", "inches", 72, 100, 100, &err);
    EXPECT_EQ(emap_PlotFileHeaderWrite("damaged.plt", file, other, c.overwrite, &err), c.written) << Chain(err);
    // The damaged header is no error for the write, whether it is replaced or kept.
    EXPECT_FALSE(err) << Chain(err);
    ehfa_FileClose(file, &err);
    EXPECT_FALSE(err) << Chain(err);

    // Reopening makes the read start from what reached the disk and not from the handle that wrote
    // it.
    file = ehfa_FileOpen(Path("damaged.plt").c_str(), "r", &toolkit_, &err);
    ASSERT_NE(file, nullptr) << Chain(err);
    Emap_PlotFileHeader *read = emap_PlotFileHeaderRead(file, nullptr, &err);
    EXPECT_EQ(read != nullptr, c.reads) << Chain(err);
    if (read) {
      EXPECT_EQ(read->color, uint32_t{EMAP_BLACK});
    }
    // The read is null in the case that keeps the damaged header, which the delete accepts.
    emap_PlotFileHeaderDelete(read, &err);
    emap_PlotFileHeaderDelete(other, &err);
    emap_PlotFileHeaderDelete(header, &err);
    ehfa_FileClose(file, &err);
  }
}

TEST_F(PlotFileHeaderTest, ExhaustedMemoryIsReportedAndLeavesNothing) {
  using taviron::testing::SweepAllocationFailures;
  // The fixture's record already has its design, so the sweep needs an empty one for emap_Init to
  // do its allocating.
  Eint_InitToolkitData toolkit{};
  // The first callback makes the call and tells whether it succeeded; the second releases what it
  // made.
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        emap_Init(&toolkit, e);
        return toolkit.plotFileHeader != nullptr;
      },
      [&] { emap_ToolkitClose(&toolkit, nullptr); });
  Emap_PlotFileHeader *header = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        return (header = emap_PlotFileHeaderForFile("rgb", "inches", 100, 850, 1100, e)) != nullptr;
      },
      [&] { emap_PlotFileHeaderDelete(header, nullptr); });

  // The file for the read sweep is written once, outside any sweep, with the fixture's toolkit
  // record.
  ErrorSlot err;
  Ehfa_File *file = Create("sweep.plt", &toolkit_);
  header = emap_PlotFileHeaderForFile("rgb", "inches", 100, 850, 1100, &err);
  ASSERT_EQ(emap_PlotFileHeaderWrite("sweep.plt", file, header, 0, &err), 1) << Chain(err);
  emap_PlotFileHeaderDelete(header, &err);
  ehfa_FileClose(file, &err);
  Emap_PlotFileHeader *read = nullptr;
  taviron::testing::SweepOptions options;
  // Opening and closing are steps of their own, so the swept callback holds nothing but the read.
  // The handle is captured by reference, which lets the callback see the one opened here.
  options.prepare = [&] { file = ehfa_FileOpen(Path("sweep.plt").c_str(), "r", &toolkit_, nullptr); };
  options.finish = [&] { ehfa_FileClose(file, nullptr); };
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (read = emap_PlotFileHeaderRead(file, nullptr, e)) != nullptr; },
      [&] { emap_PlotFileHeaderDelete(read, nullptr); }, options);
}

TEST(EmapConvert2Inches, ConvertsOrReports) {
  ErrorSlot err;
  EXPECT_NEAR(emap_Convert2Inches(2.54, "centimeters", &err), 1.0, 1e-12);
  EXPECT_NEAR(emap_Convert2Inches(0.0254, "meters", &err), 1.0, 1e-12);
  EXPECT_FALSE(err);
  // Units that cannot be converted give back the value unchanged, so only the report tells a
  // failure from a result.
  EXPECT_EQ(emap_Convert2Inches(5, "furlongs of cheese", &err), 5);
  EXPECT_TRUE(Reported(err, "emap_Convert2Inches", 1, "Error Convert to Inches"));
  // This report stands alone, with no further one beneath it.
  EXPECT_EQ(err->next, nullptr);
}

} // namespace
