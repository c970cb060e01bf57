// Legacy images: image files, map information and ".pro" files, and the companions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "e7xi.h"
#include "e7xi_testing.h"
#include "emsc.h"
#include "esta.h"
#include "taviron_testing.h"

using namespace taviron::testing;

namespace {

// The fixture gives each test a folder to write in and reaches every image and companion by a name
// inside it. Tests hand an ErrorSlot to the library calls, so a refusal is checked twice: by the
// call's result, and by the function name, code and message left in the slot. Images are closed
// before their bytes are read back, so that what is compared is what reached the disk.
class E7xiTest : public FolderTest {
protected:
  void SetUp() override {
    // The format's designs live for the process: made before the heap is counted.
    emsc_HeapFree(e7xi_CreateTrailerLAN(nullptr));
    FolderTest::SetUp();
  }
  std::string Bytes(const std::string &name) { return ReadText(Path(name)); }
  // Rewrites bytes of a file at an offset.
  void Patch(const std::string &name, std::size_t offset, const std::string &bytes) {
    std::string text = Bytes(name);
    // The new bytes take the place of as many old ones, so a patch that lies wholly inside the
    // file keeps its length and changes nothing else. An offset past the end makes
    // std::string::replace throw.
    text.replace(offset, bytes.size(), bytes);
    WriteText(Path(name), text);
  }
};

// Copies a value's memory as it lies, in the host's byte order, to patch header fields or compare
// them with file contents. T must be a plain type without pointers or padding, or the bytes would
// mean nothing in a file.
template <class T> std::string BytesOf(T value) { return std::string(reinterpret_cast<const char *>(&value), sizeof value); }

// Traces the size of the smallest kind of image: the pixels start at byte 128, 10 x 10 one-byte
// pixels end at 228, and the file is padded to 512. The last three bytes, from 509, hold the end
// mark, so the zeros checked run from 228 up to 509.
TEST_F(E7xiTest, CreatePadsTheFileAndMarksItsEnd) {
  ErrorSlot err;
  E7xi_File *file = e7xi_FileCreate(Path("a.lan").c_str(), E7XI_PACK_8BIT, 1, 10, 10, nullptr, nullptr, &err);
  ASSERT_NE(file, nullptr) << Chain(err);
  EXPECT_EQ(file->paddedSize, 512);
  EXPECT_TRUE(file->isLAN);
  EXPECT_EQ(std::string(file->trailerName), Path("a.sta"));
  EXPECT_EQ(e7xi_FileClose(file, &err), 0);
  // The file is read after the close, when the stream's buffered bytes are on disk. No line was
  // written, so the pixels' own bytes are left out of the comparison and just the padding and the
  // marks are checked.
  const std::string bytes = Bytes("a.lan");
  ASSERT_EQ(bytes.size(), 512u);
  EXPECT_EQ(bytes.substr(0, 6), "HEAD74");
  EXPECT_EQ(bytes.substr(228, 509 - 228), std::string(509 - 228, '\0'));
  EXPECT_EQ(bytes.substr(509), "LNB");

  // The image made above is still there, and a create refuses to replace it. The three refusals
  // have codes of their own: 1 for a file that exists, 2 for a path that cannot be created, 3 for
  // a packing that is not known.
  EXPECT_EQ(e7xi_FileCreate(Path("a.lan").c_str(), 0, 1, 10, 10, nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "e7xi_FileCreate", 1, ("File \"" + Path("a.lan") + "\" already exists").c_str()));
  const std::string missing = Path("no/such/dir.lan");
  EXPECT_EQ(e7xi_FileCreate(missing.c_str(), 0, 1, 10, 10, nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "e7xi_FileCreate", 2, ("Unable to create file \"" + missing + "\"").c_str()));
  EXPECT_EQ(e7xi_FileCreate(Path("b.lan").c_str(), 3, 1, 10, 10, nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "e7xi_FileCreate", 3, nullptr));
}

// The extension is compared with its case: "a.LAN" is not ".lan", so the image becomes a GIS file
// and its companion is named ".trl" instead of ".sta".
TEST_F(E7xiTest, AnExtensionOtherThanLanMakesAGisFile) {
  ErrorSlot err;
  E7xi_File *file = e7xi_FileCreate(Path("a.LAN").c_str(), E7XI_PACK_8BIT, 1, 4, 4, nullptr, nullptr, &err);
  ASSERT_NE(file, nullptr) << Chain(err);
  EXPECT_FALSE(file->isLAN);
  EXPECT_EQ(std::string(file->trailerName), Path("a.trl"));
  EXPECT_EQ(e7xi_FileClose(file, &err), 0);
}

// A trailer left beside the path by an image of that name since deleted is not the new image's:
// it had been opened with it, its statistics or class names read as the new image's.
TEST_F(E7xiTest, ATrailerLeftByAnEarlierImageIsNotTakenOver) {
  for (const auto &[image, trailer] : {std::pair{"old.lan", "old.sta"}, std::pair{"old.gis", "old.trl"}}) {
    SCOPED_TRACE(image);
    // The leftover is given 2048 bytes, the length of a GIS trailer before its class names, so
    // that it is not passed over merely for being empty or short.
    WriteText(Path(trailer), std::string(2048, 'x'));
    ErrorSlot err;
    E7xi_File *file = e7xi_FileCreate(Path(image).c_str(), E7XI_PACK_8BIT, 1, 4, 4, nullptr, nullptr, &err);
    ASSERT_NE(file, nullptr) << Chain(err);
    EXPECT_EQ(e7xi_FileClose(file, &err), 0);
    // The create itself has to remove the leftover. The image is then opened again, because it is
    // the open that looks for a companion beside the image and would pick up a stale one.
    EXPECT_FALSE(std::filesystem::exists(Path(trailer)));
    file = e7xi_FileOpen(Path(image).c_str(), "r", nullptr, &err);
    ASSERT_NE(file, nullptr) << Chain(err);
    EXPECT_EQ(file->trailerFile, nullptr);
    EXPECT_EQ(e7xi_FileClose(file, &err), 0);
  }
}

TEST_F(E7xiTest, FourBitPixelsShareBytesAcrossBandLines) {
  ErrorSlot err;
  E7xi_File *file = e7xi_FileCreate(Path("a.lan").c_str(), E7XI_PACK_4BIT, 2, 3, 2, nullptr, nullptr, &err);
  ASSERT_NE(file, nullptr) << Chain(err);
  const uint8_t band0[3] = {0x1, 0x2, 0x3}, band1[3] = {0xa, 0xb, 0xc};
  // In memory a line holds one pixel per byte, also for 4-bit images; the write packs two of them
  // into a byte of the file. The same buffer is filled again for the second band once the first is
  // written.
  std::memcpy(file->line->origin, band0, 3);
  ASSERT_EQ(e7xi_WriteLine(file, 0, 0, 0, file->line, 3, &err), 0) << Chain(err);
  std::memcpy(file->line->origin, band1, 3);
  // Band 0 ended in the middle of byte 129, so this write has to read that byte, keep its low half
  // and set the high one. Writing whole bytes would wipe out pixel 3 of band 0.
  ASSERT_EQ(e7xi_WriteLine(file, 1, 0, 0, file->line, 3, &err), 0) << Chain(err);
  EXPECT_EQ(e7xi_FileClose(file, &err), 0);
  const std::string bytes = Bytes("a.lan");
  // Band 0 of row 0: bytes 128 (1, 2) and the low half of 129 (3); band 1 starts at 129.5.
  EXPECT_EQ(static_cast<uint8_t>(bytes[128]), 0x21);
  // The first pixel of a pair lies in the low half: 3 from band 0 and 0xa from band 1 give 0xa3,
  // then 0xb and 0xc give 0xcb.
  EXPECT_EQ(static_cast<uint8_t>(bytes[129]), 0xa3);
  EXPECT_EQ(static_cast<uint8_t>(bytes[130]), 0xcb);
}

TEST_F(E7xiTest, ThreeFourBitPixelsMergeIntoTheNextByte) {
  ErrorSlot err;
  E7xi_File *file = e7xi_FileCreate(Path("a.lan").c_str(), E7XI_PACK_4BIT, 1, 8, 1, nullptr, nullptr, &err);
  ASSERT_NE(file, nullptr) << Chain(err);
  // A row of pixels with all four bits set fills bytes 128 to 131 with 0xff, so that any bit the
  // next write clears by mistake shows.
  std::memset(file->line->origin, 0x0f, 8);
  ASSERT_EQ(e7xi_WriteLine(file, 0, 0, 0, file->line, 8, &err), 0);
  const uint8_t three[3] = {0x4, 0x5, 0x6};
  std::memcpy(file->line->origin, three, 3);
  // Columns 2 to 4 are written. Columns 2 and 3 fill byte 129 as 0x54; column 4 falls in the low
  // half of byte 130, whose high half belongs to column 5 and must stay 0xf, which gives 0xf6.
  ASSERT_EQ(e7xi_WriteLine(file, 0, 2, 0, file->line, 3, &err), 0) << Chain(err);
  EXPECT_EQ(e7xi_FileClose(file, &err), 0);
  const std::string bytes = Bytes("a.lan");
  EXPECT_EQ(static_cast<uint8_t>(bytes[128]), 0xff);
  EXPECT_EQ(static_cast<uint8_t>(bytes[129]), 0x54);
  EXPECT_EQ(static_cast<uint8_t>(bytes[130]), 0xf6); // the high half keeps its value
}

TEST_F(E7xiTest, WrittenLinesReadBackForEveryPacking) {
  // The widths are chosen for the 4-bit packing: 3 bands of 7 columns make a band line three and a
  // half bytes, so the second band starts in mid-byte, while 8 columns keep band lines on whole
  // bytes and 1 column leaves half a byte. The other packings get odd and even widths as well.
  struct Case {
    int32_t ipack, bands, columns, rows;
  } cases[] = {{0, 3, 7, 5}, {0, 1, 8, 2}, {1, 3, 7, 5}, {1, 2, 8, 3}, {1, 1, 1, 3}, {2, 3, 7, 4}, {2, 2, 6, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "ipack " << c.ipack << ", " << c.bands << " bands of " << c.columns);
    // The name carries packing and width, so each case makes a file of its own. A create refuses a
    // file that exists, so two cases with both alike would collide.
    const std::string path = Path("p" + std::to_string(c.ipack) + "_" + std::to_string(c.columns) + ".lan");
    ASSERT_TRUE(WriteTestImage(path, c.ipack, c.bands, c.columns, c.rows));
    ErrorSlot err;
    E7xi_File *file = e7xi_FileOpen(path.c_str(), "r", nullptr, &err);
    ASSERT_NE(file, nullptr) << Chain(err);
    for (int32_t r = 0; r < c.rows; ++r)
      for (int32_t b = 0; b < c.bands; ++b) {
        ASSERT_EQ(e7xi_ReadLine(file, b, 0, r, file->line, c.columns, &err), 0) << Chain(err);
        for (int32_t x = 0; x < c.columns; ++x) {
          // The line buffer is typed as bytes, so a 16-bit line is read through a uint16_t
          // pointer; the other packings deliver one byte for each pixel.
          const int32_t got = c.ipack == E7XI_PACK_16BIT ? reinterpret_cast<uint16_t *>(file->line->origin)[x]
                                                         : file->line->origin[x];
          ASSERT_EQ(got, TestPixel(c.ipack, b, r, x)) << "band " << b << " row " << r << " column " << x;
        }
      }
    // A 4-bit line read from an odd place.
    if (c.ipack == E7XI_PACK_4BIT && c.columns > 2) {
      // The count is one less than the width, so the read ends at the last column and stays in
      // range. With 2 bands of 8 columns, column 1 of the last band is the high half of a byte, so
      // each pixel has to be put together from a half that does not start its byte.
      ASSERT_EQ(e7xi_ReadLine(file, c.bands - 1, 1, c.rows - 1, file->line, c.columns - 1, &err), 0);
      EXPECT_EQ(file->line->origin[0], TestPixel(1, c.bands - 1, c.rows - 1, 1));
    }
    EXPECT_EQ(e7xi_FileClose(file, &err), 0);
  }
}

TEST_F(E7xiTest, OpenRefusesHeadersThatDoNotDescribeTheFile) {
  ASSERT_TRUE(WriteTestImage(Path("good.lan"), E7XI_PACK_8BIT, 2, 4, 3));
  const std::string good = Bytes("good.lan");
  // Each case spoils one field of a good header and names the code that must answer. The offsets
  // are those of the header's fields: word at 0, packing at 6, bands at 8, columns at 16, rows at
  // 20. Codes 2, 3 and 4 refuse a field for its own value, 5 refuses dimensions that the file is
  // too small to hold.
  struct Case {
    const char *what;
    std::size_t offset;
    std::string bytes;
    int32_t code;
  } cases[] = {{"header word", 0, "HEAD75", 2},         {"packing", 6, BytesOf<uint16_t>(3), 3},
               {"bands", 8, BytesOf<uint16_t>(0), 4},    {"columns", 16, BytesOf<int32_t>(0), 4},
               {"rows", 20, BytesOf<int32_t>(-1), 4},    {"size", 20, BytesOf<int32_t>(100000), 5},
               {"huge", 16, BytesOf<int32_t>(INT32_MAX), 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts again from the good bytes, so that one patch does not carry over into the
    // next and just one field is wrong at a time. For "size", 2 bands of 4 columns by 100000 rows
    // need 800000 bytes of pixels. For "huge", 2 bands of 2147483647 columns by 3 rows need over
    // 12 thousand million, which a 32-bit product could not hold.
    WriteText(Path("bad.lan"), good);
    Patch("bad.lan", c.offset, c.bytes);
    ErrorSlot err;
    EXPECT_EQ(e7xi_FileOpen(Path("bad.lan").c_str(), "r", nullptr, &err), nullptr);
    EXPECT_TRUE(Reported(err, "e7xi_FileOpen", c.code, nullptr)) << Chain(err);
  }
  // Five bytes are fewer than the header word itself, so a short read has to be refused like a
  // wrong word, with code 2, and not compared against what the buffer held before.
  WriteText(Path("short.lan"), "HEAD7");
  ErrorSlot err;
  EXPECT_EQ(e7xi_FileOpen(Path("short.lan").c_str(), "r", nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "e7xi_FileOpen", 2, ("Invalid header in file \"" + Path("short.lan") + "\"").c_str()));
  // An image that is not there gives null and no report. A caller tells it from a damaged image by
  // the empty slot, so adding a report here would turn a plain absence into an error.
  EXPECT_EQ(e7xi_FileOpen(Path("none.lan").c_str(), "r", nullptr, &err), nullptr);
  EXPECT_EQ(err.get(), nullptr);
  // A mode that would empty the image or append to it is refused and the image stays whole.
  ASSERT_TRUE(WriteTestImage(Path("kept.lan"), E7XI_PACK_8BIT, 1, 4, 3));
  const std::string image = ReadText(Path("kept.lan"));
  for (const char *mode : {"w", "wb", "w+", "a", "a+b"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(e7xi_FileOpen(Path("kept.lan").c_str(), mode, nullptr, &err), nullptr);
    EXPECT_TRUE(Reported(err, "e7xi_FileOpen", 1, nullptr)) << Chain(err);
    EXPECT_EQ(ReadText(Path("kept.lan")), image);
  }
  // The counterpart of the refused modes: update with "b" in it is accepted, so the check cannot
  // simply refuse a "+" or a mode of more than one letter.
  E7xi_File *file = e7xi_FileOpen(Path("kept.lan").c_str(), "r+b", nullptr, &err);
  ASSERT_NE(file, nullptr) << Chain(err);
  EXPECT_EQ(e7xi_FileClose(file, &err), 0);
}

TEST_F(E7xiTest, LineCallsReportWhatTheyCannotDo) {
  ASSERT_TRUE(WriteTestImage(Path("a.lan"), E7XI_PACK_8BIT, 2, 4, 3));
  ErrorSlot err;
  E7xi_File *file = e7xi_FileOpen(Path("a.lan").c_str(), "r", nullptr, &err);
  ASSERT_NE(file, nullptr);
  // Opened for reading: the write fails, and says so.
  EXPECT_EQ(e7xi_WriteLine(file, 0, 0, 0, file->line, 4, &err), -1);
  EXPECT_TRUE(Reported(err, "e7xi_WriteLine", 4, nullptr)) << Chain(err);
  // Bands and rows count from 0, so band 2 of 2 and row 3 of 3 are the first ones outside. Testing
  // the first value past the end catches a bound checked with "greater than" alone.
  EXPECT_EQ(e7xi_ReadLine(file, 2, 0, 0, file->line, 4, &err), -1);
  EXPECT_TRUE(Reported(err, "e7xi_ReadLine", 1, nullptr));
  EXPECT_EQ(e7xi_ReadLine(file, 0, 0, 3, file->line, 4, &err), -1);
  EXPECT_TRUE(Reported(err, "e7xi_ReadLine", 1, nullptr));
  EXPECT_EQ(e7xi_FileClose(file, &err), 0);

  // Columns and counts at the ends of the 32-bit range: refused, and the report names the columns
  // asked for whatever their sum.
  ASSERT_TRUE(WriteTestImage(Path("b.lan"), E7XI_PACK_4BIT, 2, 4, 3));
  // The last column in the message is column + count - 1, worked out in 64 bits: 2147483647 + 4 -
  // 1 is 2147483650. In 32 bits the sum would wrap to a negative number, which looks smaller than
  // the width and would let the call through. The negative count gives 0 - 2147483648 - 1, below
  // the 32-bit range at its other end.
  const struct {
    const char *name;
    int32_t column, count;
    const char *message;
  } outside[] = {
      {"a.lan", INT32_MAX, 4,
       "Band 0, row 0, columns 2147483647 to 2147483650 are outside the image of 2 bands, 4 x 3"},
      {"b.lan", INT32_MAX, 2,
       "Band 0, row 0, columns 2147483647 to 2147483648 are outside the image of 2 bands, 4 x 3"},
      {"b.lan", 0, INT32_MIN,
       "Band 0, row 0, columns 0 to -2147483649 are outside the image of 2 bands, 4 x 3"},
      {"b.lan", 2, INT32_MAX,
       "Band 0, row 0, columns 2 to 2147483648 are outside the image of 2 bands, 4 x 3"},
  };
  for (const auto &c : outside) {
    SCOPED_TRACE(testing::Message() << c.name << " column " << c.column << " count " << c.count);
    // Opened for update, so that the write is turned away for its columns with code 1. An image
    // opened for reading would fail the write with code 4 in any case and prove nothing about the
    // range.
    file = e7xi_FileOpen(Path(c.name).c_str(), "r+b", nullptr, &err);
    ASSERT_NE(file, nullptr) << Chain(err);
    EXPECT_EQ(e7xi_ReadLine(file, 0, c.column, 0, file->line, c.count, &err), -1);
    EXPECT_TRUE(Reported(err, "e7xi_ReadLine", 1, c.message)) << Chain(err);
    EXPECT_EQ(e7xi_WriteLine(file, 0, c.column, 0, file->line, c.count, &err), -1);
    EXPECT_TRUE(Reported(err, "e7xi_WriteLine", 1, c.message)) << Chain(err);
    EXPECT_EQ(e7xi_FileClose(file, &err), 0);
  }
}

// ---- Map information and ".pro" files ----

TEST_F(E7xiTest, FileCoordinatesImportFromTheHeader) {
  // The rest of the header is zero, and a map type of 0 means that there is no map: the import
  // then falls back to file coordinates with pixels of size 1. The corners are pixel positions, so
  // 5 columns from x 10 end at 14, not 15, and 4 rows down from y 20 end at 17.
  E7xi_Header header{};
  header.rx = 10;
  header.ry = 20;
  header.rcols = 5;
  header.rows = 4;
  ErrorSlot err;
  Eprj_MapInfo *info = e7xi_MapInfo7xImport(nullptr, &header, nullptr, &err);
  ASSERT_NE(info, nullptr) << Chain(err);
  EXPECT_EQ(info->upperLeftCenter->x, 10);
  EXPECT_EQ(info->upperLeftCenter->y, 20);
  EXPECT_EQ(info->lowerRightCenter->x, 14);
  EXPECT_EQ(info->lowerRightCenter->y, 17);
  EXPECT_EQ(info->pixelSize->width, 1);
  EXPECT_EQ(info->pixelSize->height, 1);
  EXPECT_STREQ(info->proName.data, "Unknown");
  EXPECT_STREQ(info->units.data, "other");
  eprj_MapInfoFree(&info);

  // Map type 100 stands for geographic coordinates, because 0 is taken by an image without map
  // information. The known types each bring their own units, and 99 gives "other"; 21 and 98 are
  // refused with code 2 and no map information is returned.
  struct Case {
    int32_t maptyp;
    const char *units;
  } cases[] = {{2, "feet"}, {100, "dd"}, {1, "meters"}, {99, "other"}, {21, nullptr}, {98, nullptr}};
  for (const Case &c : cases) {
    // The same header serves all cases and just the map type changes, so the units that come back
    // can depend on nothing else.
    header.maptyp = static_cast<uint16_t>(c.maptyp);
    info = e7xi_MapInfo7xImport(nullptr, &header, nullptr, &err);
    if (!c.units) {
      EXPECT_EQ(info, nullptr);
      EXPECT_TRUE(Reported(err, "e7xi_MapInfo7xImport", 2, nullptr)) << c.maptyp;
      continue;
    }
    ASSERT_NE(info, nullptr) << c.maptyp << Chain(err);
    EXPECT_STREQ(info->units.data, c.units);
    eprj_MapInfoFree(&info);
  }
}

TEST_F(E7xiTest, MapInformationRoundTripsThroughTheHeader) {
  // The coordinates are whole numbers or binary fractions such as 0.25 and 38.25, which lose
  // nothing in a single-precision field, so that any difference after the round trip comes from
  // the conversion and not from rounding.
  struct Case {
    const char *name, *units;
    double x, y, size;
    int32_t maptyp;
  } cases[] = {{"UTM", "meters", 500000, 4200000, 30, 1}, {"Geographic (Lat/Lon)", "dd", -120.5, 38.25, 0.25, 100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ErrorSlot err;
    Eprj_MapInfo *info = eprj_MapInfoCreate(&err);
    eprj_CharStrCreate(c.name, &info->proName, nullptr);
    eprj_CharStrCreate(c.units, &info->units, nullptr);
    *info->upperLeftCenter = {c.x, c.y};
    *info->pixelSize = {c.size, c.size};
    *info->lowerRightCenter = {c.x + 9 * c.size, c.y - 4 * c.size};
    E7xi_Header header{};
    // The header stores one corner and the pixel size, and the import derives the other corner
    // from columns and rows. For the maps to be equal, the lower right corner set above must lie 9
    // pixels across and 4 down, as 10 columns and 5 rows give: 500000 + 9 * 30 is 500270 for the
    // UTM case.
    header.rcols = 10;
    header.rows = 5;
    e7x_MapInfo7xExport(info, nullptr, &header, &err);
    EXPECT_EQ(err.get(), nullptr) << Chain(err);
    EXPECT_EQ(header.maptyp, c.maptyp);
    Eprj_MapInfo *back = e7xi_MapInfo7xImport(nullptr, &header, nullptr, &err);
    ASSERT_NE(back, nullptr) << Chain(err);
    EXPECT_TRUE(eprj_MapInfosEqual(info, back, nullptr));
    eprj_MapInfoFree(&back);
    eprj_MapInfoFree(&info);
  }
}

TEST_F(E7xiTest, ExportWarnsOfWhatItChanges) {
  ErrorSlot err;
  Eprj_MapInfo *info = eprj_MapInfoCreate(&err);
  eprj_CharStrCreate("Unknown", &info->proName, nullptr);
  eprj_CharStrCreate("other", &info->units, nullptr);
  *info->upperLeftCenter = {10.4, 20};
  *info->lowerRightCenter = {14.4, 23};
  *info->pixelSize = {1, 1};
  E7xi_Header header{};
  e7x_MapInfo7xExport(info, nullptr, &header, &err);
  // Without a projection the corner goes into the file coordinates rx and ry, which are whole
  // numbers, and the map fields stay 0. The x of 10.4 becomes 10, and the loss is told by a
  // warning in the slot although the header has been filled: a report there does not by itself
  // mean that the export failed.
  EXPECT_EQ(header.maptyp, 0);
  EXPECT_EQ(header.rx, 10);
  EXPECT_EQ(header.ry, 20);
  EXPECT_EQ(header.xmap, 0);
  EXPECT_EQ(header.ymap, 0);
  ASSERT_NE(err.get(), nullptr);
  EXPECT_EQ(err.get()->code, 926);
  EXPECT_EQ(err.get()->severity, EERR_WARNING);

  // Feet for a UTM map are converted to meters (the warning is printed).
  eprj_CharStrCreate("UTM", &info->proName, nullptr);
  eprj_CharStrCreate("feet", &info->units, nullptr);
  *info->upperLeftCenter = {1000, 2000};
  *info->pixelSize = {10, 10};
  // This warning goes to the error output and not into the slot, so the output is captured before
  // the call and the slot is expected empty after it.
  CapturedOutput out;
  e7x_MapInfo7xExport(info, nullptr, &header, &err);
  EXPECT_EQ(err.get(), nullptr) << Chain(err);
  EXPECT_EQ(header.maptyp, 1);
  // 1000 feet of 0.3048 m are 304.8 m and 10 feet are 3.048 m. A US survey foot would give
  // 304.8006, which lies outside the few units in the last place that EXPECT_FLOAT_EQ allows.
  EXPECT_FLOAT_EQ(header.xmap, 304.8f);
  EXPECT_FLOAT_EQ(header.xcell, 3.048f);
  EXPECT_NE(out.Err().find("Cannot use units feet for map system UTM; converting to meters"), std::string::npos);

  eprj_CharStrCreate("No such projection", &info->proName, nullptr);
  e7x_MapInfo7xExport(info, nullptr, &header, &err);
  EXPECT_TRUE(Reported(err, "e7x_MapInfo7xExport", 940, "eprj_Pro7xNumber failed")) << Chain(err);
  // The header still holds what the UTM export put there: a projection name that has no number
  // must leave the map type at 1 instead of clearing it or writing an unknown one.
  EXPECT_EQ(header.maptyp, 1);
  eprj_MapInfoFree(&info);
}

TEST_F(E7xiTest, ProjectionFilesRoundTrip) {
  ErrorSlot err;
  // Three shapes of file: 1 has a zone and a spheroid, 0 has neither, and 4 has parameters that
  // must survive. Each is written to the same path, so a write must also replace the file that the
  // pass before left.
  for (int32_t number : {1, 0, 4}) {
    SCOPED_TRACE(number);
    Eprj_ProParameters *parameters = eprj_ProParametersCreate(&err);
    parameters->proType = EPRJ_INTERNAL;
    parameters->proNumber = number;
    parameters->proZone = number == 1 ? 11 : 0;
    eprj_ProjName(nullptr, number, &parameters->proName, nullptr);
    eprj_DblArrayCreate(15, &parameters->proParams, nullptr);
    if (number == 4) {
      parameters->proParams.data[2] = 0.5;  // standard parallels, radians
      parameters->proParams.data[3] = 0.75;
      parameters->proParams.data[4] = -2.0;
    }
    // The geographic case is written without a spheroid, which is why the spheroid's name is not
    // compared for it after the read.
    if (number != 0) eprj_SpheroidByName(nullptr, "Clarke 1866", &parameters->proSpheroid, nullptr);
    ASSERT_EQ(e7xi_7xProWrite(nullptr, Path("a.pro").c_str(), parameters, &err), 0) << Chain(err);
    if (number == 0) {
      // The file uses the header's numbering, where geographic is 100 followed by zone 0. The read
      // turns it back into projection number 0, as the comparison of proNumber below checks.
      EXPECT_EQ(Bytes("a.pro").substr(0, 9), "  100  0\n");
    }
    Eprj_ProParameters *back = e7xi_7xProRead(nullptr, Path("a.pro").c_str(), &err);
    ASSERT_NE(back, nullptr) << Chain(err);
    EXPECT_EQ(back->proNumber, number);
    EXPECT_EQ(back->proZone, parameters->proZone);
    EXPECT_STREQ(back->proName.data, parameters->proName.data);
    for (int32_t i = 2; i < 5; ++i) EXPECT_NEAR(back->proParams.data[i], parameters->proParams.data[i], 1e-6);
    if (number != 0) {
      EXPECT_STREQ(back->proSpheroid.sphereName.data, "Clarke 1866");
    }
    eprj_ProParametersFree(&back);
    eprj_ProParametersFree(&parameters);
  }
  // The file has a projection, a zone and a single parameter and then ends, so the read runs out
  // in the middle of the parameters. It must give code 6 and no half-filled record.
  WriteText(Path("b.pro"), "  1  11\n  F  1.0\n");
  EXPECT_EQ(e7xi_7xProRead(nullptr, Path("b.pro").c_str(), &err), nullptr);
  EXPECT_TRUE(Reported(err, "e7xi_7xProRead", 6, "Error reading file"));
  // Unlike an image that is not there, a projection file that is not there is reported, with code
  // 1. Callers of the two cannot share one way of testing for absence.
  EXPECT_EQ(e7xi_7xProRead(nullptr, Path("none.pro").c_str(), &err), nullptr);
  EXPECT_TRUE(Reported(err, "e7xi_7xProRead", 1, "File does not exist"));
  Eprj_ProParameters external{};
  external.proType = EPRJ_EXTERNAL;
  EXPECT_EQ(e7xi_7xProWrite(nullptr, Path("c.pro").c_str(), &external, &err), -1);
  EXPECT_TRUE(Reported(err, "e7xi_7XProWrite", 2, "Projection not a GCTP projection"));
}

// Projection files are shared by processes of any locale: one written where the numeric locale has
// a decimal comma holds the bytes the C locale writes, and its fractions read back whole.
TEST_F(E7xiTest, ProjectionFilesKeepTheirDecimalPointUnderADecimalCommaLocale) {
  ErrorSlot err;
  Eprj_ProParameters *parameters = eprj_ProParametersCreate(&err);
  parameters->proType = EPRJ_INTERNAL;
  parameters->proNumber = 4;
  eprj_ProjName(nullptr, 4, &parameters->proName, nullptr);
  eprj_DblArrayCreate(15, &parameters->proParams, nullptr);
  parameters->proParams.data[2] = 0.5;
  parameters->proParams.data[3] = 0.123456789012345;
  parameters->proParams.data[6] = 500000.25;
  eprj_SpheroidByName(nullptr, "Clarke 1866", &parameters->proSpheroid, nullptr);
  ASSERT_EQ(e7xi_7xProWrite(nullptr, Path("c.pro").c_str(), parameters, &err), 0) << Chain(err);
  // The reference is taken before the locale changes: both the bytes and the values read back from
  // them. What the calls do later under the other locale is measured against these.
  const std::string expected = Bytes("c.pro");
  Eprj_ProParameters *inC = e7xi_7xProRead(nullptr, Path("c.pro").c_str(), &err);
  ASSERT_NE(inC, nullptr) << Chain(err);
  {
    DecimalCommaLocale comma;
    // GTEST_SKIP returns from the test at once, so the two records have to be freed before it; the
    // frees at the end of the test would not be reached.
    if (!comma.Set()) {
      eprj_ProParametersFree(&inC);
      eprj_ProParametersFree(&parameters);
      GTEST_SKIP() << "no locale with a decimal comma can be made here";
    }
    ASSERT_EQ(e7xi_7xProWrite(nullptr, Path("d.pro").c_str(), parameters, &err), 0) << Chain(err);
    EXPECT_EQ(Bytes("d.pro"), expected);
    // The file written before the change is read here, as another process might do. A number
    // parser that follows the locale would stop at the point and read 0.5 as 0. The values are
    // compared with the earlier read, since both come from the same text and must agree exactly.
    Eprj_ProParameters *back = e7xi_7xProRead(nullptr, Path("c.pro").c_str(), &err);
    ASSERT_NE(back, nullptr) << Chain(err);
    for (int32_t i = 0; i < 15; ++i) EXPECT_EQ(back->proParams.data[i], inC->proParams.data[i]) << i;
    eprj_ProParametersFree(&back);
  }
  eprj_ProParametersFree(&inC);
  eprj_ProParametersFree(&parameters);
}

// ---- Companions ----

TEST_F(E7xiTest, StatisticsTrailersKeepTheirBounds) {
  ErrorSlot err;
  E7xi_File *file = e7xi_FileCreate(Path("a.lan").c_str(), E7XI_PACK_8BIT, 3, 4, 4, nullptr, nullptr, &err);
  ASSERT_NE(file, nullptr);
  // Both bounds lie outside what an 8-bit pixel can hold, and the histogram below has 300 bins
  // against the 256 values of a byte, so the write has to clamp the bounds and cut the histogram.
  Esta_Statistics statistics{-3, 300.4, 12.5, 11, 10, 2.5};
  Esta_Histogram *histogram = esta_HistogramCreate(300, nullptr, &err);
  for (int32_t i = 0; i < 300; ++i) reinterpret_cast<double *>(histogram->histdata.origin)[i] = i * 2;
  ASSERT_EQ(e7xi_WriteTrailerLAN(file, 2, &statistics, histogram, &err), 0) << Chain(err);
  ASSERT_EQ(e7xi_FileClose(file, &err), 0);
  const std::string sta = Bytes("a.sta");
  // A record takes 1152 bytes and stands at band index times that size. Writing index 2 alone
  // therefore gives a file of three records with the data at 2304, although bands 0 and 1 were
  // never written. The band number inside the record counts from 1.
  ASSERT_EQ(sta.size(), 3u * 1152);
  EXPECT_EQ(sta.substr(2304, 7), "TRAIL74");
  EXPECT_EQ(static_cast<uint8_t>(sta[2304 + 7]), 3);   // band
  EXPECT_EQ(static_cast<uint8_t>(sta[2304 + 8]), 255); // maxval1
  EXPECT_EQ(static_cast<uint8_t>(sta[2304 + 9]), 0);   // minval1
  // The record keeps the bounds a second time in 16 bits: there 300.4 is stored as 300 instead of
  // 255, while -3 becomes 0 in both forms.
  EXPECT_EQ(sta.substr(2304 + 28, 4), BytesOf<uint16_t>(300) + BytesOf<uint16_t>(0));

  file = e7xi_FileOpen(Path("a.lan").c_str(), "r", nullptr, &err);
  ASSERT_NE(file, nullptr);
  Esta_Statistics read{};
  // The bins are filled with -1 so that one the read leaves alone would be noticed. Bin 255 must
  // come back as 255 * 2 = 510, and the bins from 256 on, which the trailer does not hold, must be
  // set to 0.
  for (int32_t i = 0; i < 300; ++i) reinterpret_cast<double *>(histogram->histdata.origin)[i] = -1;
  ASSERT_EQ(e7xi_ReadTrailerLAN(file, 2, &read, histogram, &err), 0) << Chain(err);
  EXPECT_EQ(read.minimum, 0);
  EXPECT_EQ(read.maximum, 255);
  EXPECT_EQ(read.mean, 12.5);
  EXPECT_EQ(read.mode, 10);
  const double *counts = reinterpret_cast<double *>(histogram->histdata.origin);
  EXPECT_EQ(counts[255], 510);
  EXPECT_EQ(counts[256], 0);
  EXPECT_EQ(e7xi_ReadTrailerLAN(file, 5, &read, nullptr, &err), -1);
  EXPECT_TRUE(Reported(err, "e7xi_ReadTrailerLAN", 5, nullptr)) << Chain(err);
  EXPECT_EQ(e7xi_FileClose(file, &err), 0);
  esta_HistogramDelete(histogram, nullptr);
}

// The statistics of a band the file lacks are refused, also where the ".sta" holds a record
// there (a longer file, made for more bands): that record belongs to no band of this file.
TEST_F(E7xiTest, StatisticsOfABandTheFileLacksAreRefused) {
  ErrorSlot err;
  E7xi_File *file = e7xi_FileCreate(Path("a.lan").c_str(), E7XI_PACK_8BIT, 2, 4, 4, nullptr, nullptr, &err);
  ASSERT_NE(file, nullptr);
  Esta_Statistics statistics{0, 200, 12.5, 11, 10, 2.5};
  for (int32_t band = 0; band < 2; ++band) ASSERT_EQ(e7xi_WriteTrailerLAN(file, band, &statistics, nullptr, &err), 0);
  ASSERT_EQ(e7xi_FileClose(file, &err), 0);
  const std::string sta = Bytes("a.sta");
  ASSERT_EQ(sta.size(), 2u * 1152);
  // With the contents doubled, the records for band indexes 2 and 3 can be read in full from the
  // ".sta", so nothing but the image's own band count can turn those bands away.
  WriteText(Path("a.sta"), sta + sta); // records for four bands
  file = e7xi_FileOpen(Path("a.lan").c_str(), "r", nullptr, &err);
  ASSERT_NE(file, nullptr);
  Esta_Statistics read{};
  ASSERT_EQ(e7xi_ReadTrailerLAN(file, 1, &read, nullptr, &err), 0) << Chain(err);
  EXPECT_EQ(read.mean, 12.5);
  for (const int32_t band : {2, 3, -1, -2, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(band);
    // Cleared for each band, so that a mean of 0 after the call shows that the refused read did
    // not fill in the record's 12.5.
    read = Esta_Statistics{};
    EXPECT_EQ(e7xi_ReadTrailerLAN(file, band, &read, nullptr, &err), -1);
    // The report counts bands from 1 and must do the sum in 64 bits: INT32_MAX is named as band
    // 2147483648, where a 32-bit sum would overflow. Index -1 is named as band 0.
    EXPECT_TRUE(Reported(err, "e7xi_ReadTrailerLAN", 5, ("Invalid band " + std::to_string(int64_t{band} + 1) + " of 2").c_str()))
        << Chain(err);
    EXPECT_EQ(read.mean, 0);
  }
  EXPECT_EQ(e7xi_FileClose(file, &err), 0);
}

// A GIS file of `classes` classes with a ".trl" of colours, a histogram and names.
void WriteGis(const std::string &path, int32_t classes, int32_t ipack = E7XI_PACK_8BIT) {
  ErrorSlot err;
  E7xi_File *file = e7xi_FileCreate(path.c_str(), ipack, 1, 4, 4, nullptr, nullptr, &err);
  ASSERT_NE(file, nullptr) << Chain(err);
  // The class count is set in the open file's header and written by e7xi_ReWriteHeader; a create
  // takes no class count, and a later open reads it from the file on disk.
  file->header.nclass = static_cast<uint16_t>(classes);
  ASSERT_EQ(e7xi_ReWriteHeader(file, &err), 0);
  Esta_ColorTable *red = esta_ColorTableCreate(classes, nullptr), *green = esta_ColorTableCreate(classes, nullptr),
                  *blue = esta_ColorTableCreate(classes, nullptr);
  Esta_Histogram *histogram = esta_HistogramCreate(classes, nullptr, nullptr);
  Esta_ClassNames *names = esta_ClassNamesCreate(classes, nullptr);
  for (int32_t i = 0; i < classes; ++i) {
    reinterpret_cast<double *>(red->origin)[i] = i / 10.0;
    reinterpret_cast<double *>(green->origin)[i] = 1 - i / 10.0;
    reinterpret_cast<double *>(blue->origin)[i] = 0.5;
    reinterpret_cast<double *>(histogram->histdata.origin)[i] = 100 + i;
    // Class 2 gets a name of 40 characters, longer than the 32 bytes the trailer keeps for a name,
    // so that callers with more than two classes can check how it is cut. The names are allocated
    // from the library's heap because the table that holds them is freed by esta_ClassNamesDelete.
    const std::string name = i == 2 ? std::string(40, 'x') : "class " + std::to_string(i);
    reinterpret_cast<char **>(names->origin)[i] = static_cast<char *>(emsc_HeapMalloc(name.size() + 1));
    std::memcpy(reinterpret_cast<char **>(names->origin)[i], name.c_str(), name.size() + 1);
  }
  EXPECT_EQ(e7xi_WriteTrailerGIS(file, classes, red, green, blue, histogram, names, &err), 0) << Chain(err);
  EXPECT_EQ(e7xi_FileClose(file, &err), 0);
  esta_ColorTableDelete(red, nullptr);
  esta_ColorTableDelete(green, nullptr);
  esta_ColorTableDelete(blue, nullptr);
  esta_HistogramDelete(histogram, nullptr);
  esta_ClassNamesDelete(names, nullptr);
}

TEST_F(E7xiTest, GisTrailersRoundTrip) {
  WriteGis(Path("a.gis"), 5);
  const std::string trl = Bytes("a.trl");
  // Five names of 32 bytes take 160 bytes after the first 2048, which are filled up to 256. Name 2
  // starts at 2048 + 2 * 32 and keeps 31 characters, because the last byte of its field is needed
  // for the "~" that ends it.
  EXPECT_EQ(trl.size(), 2048u + 256); // 5 names, then zeros to a multiple of 128
  EXPECT_EQ(trl.substr(2048 + 64, 32), std::string(31, 'x') + "~");
  ErrorSlot err;
  E7xi_File *file = e7xi_FileOpen(Path("a.gis").c_str(), "r", nullptr, &err);
  ASSERT_NE(file, nullptr);
  // The tables have room for 7 classes while the file has 5, to check that the read clears the
  // rest: colour 0 and a null name. The null arguments for green and blue ask for those tables to
  // be left out.
  Esta_ColorTable *red = esta_ColorTableCreate(7, nullptr);
  Esta_Histogram *histogram = esta_HistogramCreate(7, nullptr, nullptr);
  Esta_ClassNames *names = esta_ClassNamesCreate(7, nullptr);
  ASSERT_EQ(e7xi_ReadTrailerGIS(file, red, nullptr, nullptr, histogram, names, &err), 0) << Chain(err);
  const double *r = reinterpret_cast<double *>(red->origin);
  const double *h = reinterpret_cast<double *>(histogram->histdata.origin);
  char **n = reinterpret_cast<char **>(names->origin);
  for (int32_t i = 0; i < 5; ++i) {
    // A colour is kept as a byte, so a value of 0.1 becomes round(25.5) = 26 and returns as 26 /
    // 255, not as 0.1. The expected value has to go through the same rounding.
    EXPECT_EQ(r[i], std::round(i / 10.0 * 255) / 255.0);
    EXPECT_EQ(h[i], 100 + i);
  }
  EXPECT_STREQ(n[0], "class 0");
  EXPECT_EQ(std::string(n[2]), std::string(31, 'x'));
  EXPECT_EQ(r[5], 0);
  EXPECT_EQ(n[6], nullptr);
  EXPECT_EQ(e7xi_FileClose(file, &err), 0);
  esta_ColorTableDelete(red, nullptr);
  esta_HistogramDelete(histogram, nullptr);
  esta_ClassNamesDelete(names, nullptr);
}

// An image opened again for update writes its trailers back, into the companion that is there or
// a new one, and they read back as written; an image opened for reading writes none and says so
// rather than answer 0 for a trailer it never wrote.
// A close that fails for a companion says so by its result as well as by its report: the caller
// is not told 0 while the slot holds the failure.
TEST_F(E7xiTest, ACompanionThatCannotBeClosedFailsTheClose) {
  WriteGis(Path("a.gis"), 5);
  WriteText(Path("a.dsc"), "a descriptor"); // opened as it is there
  struct Case {
    const char *what;
    // A pointer to member picks which of the file's streams to break, so one loop covers both
    // companions.
    FILE *E7xi_File::*companion;
  } cases[] = {{"the trailer", &E7xi_File::trailerFile}, {"the descriptor", &E7xi_File::dscFile}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot err;
    E7xi_File *file = e7xi_FileOpen(Path("a.gis").c_str(), "r", nullptr, &err);
    ASSERT_NE(file, nullptr) << Chain(err);
    ASSERT_NE(file->*c.companion, nullptr);
    // Its descriptor goes from under the stream, so that the stream's close fails.
    ASSERT_EQ(::close(::fileno(file->*c.companion)), 0);
    EXPECT_EQ(e7xi_FileClose(file, &err), -1);
    EXPECT_NE(err.get(), nullptr);
  }
}

TEST_F(E7xiTest, TrailersOfAnImageOpenedForUpdateAreWrittenBack) {
  WriteGis(Path("a.gis"), 5);
  ErrorSlot err;
  E7xi_File *created = e7xi_FileCreate(Path("b.lan").c_str(), E7XI_PACK_8BIT, 2, 4, 4, nullptr, nullptr, &err);
  ASSERT_NE(created, nullptr) << Chain(err);
  Esta_Statistics statistics{};
  // The mean of 5 goes into band 0 at creation. The updates below write 11 and 12, so a value left
  // over from here cannot pass for an update.
  statistics.mean = 5;
  ASSERT_EQ(e7xi_WriteTrailerLAN(created, 0, &statistics, nullptr, &err), 0) << Chain(err);
  ASSERT_EQ(e7xi_FileClose(created, &err), 0);
  Esta_Histogram *histogram = esta_HistogramCreate(5, nullptr, nullptr);
  // Opens the image afresh and returns the first histogram bin, so the value comes from disk and
  // not from the file that wrote it. It returns -1 when the open fails, a value no write here
  // stores; ASSERT cannot be used in a lambda that returns a number.
  const auto gisCount = [&](const char *mode) {
    E7xi_File *file = e7xi_FileOpen(Path("a.gis").c_str(), mode, nullptr, &err);
    EXPECT_NE(file, nullptr) << Chain(err);
    if (!file) return -1.0;
    Esta_Histogram *read = esta_HistogramCreate(5, nullptr, nullptr);
    EXPECT_EQ(e7xi_ReadTrailerGIS(file, nullptr, nullptr, nullptr, read, nullptr, &err), 0) << Chain(err);
    const double first = reinterpret_cast<double *>(read->histdata.origin)[0];
    esta_HistogramDelete(read, nullptr);
    EXPECT_EQ(e7xi_FileClose(file, &err), 0);
    return first;
  };
  const auto lanMean = [&](int32_t band) {
    E7xi_File *file = e7xi_FileOpen(Path("b.lan").c_str(), "r", nullptr, &err);
    EXPECT_NE(file, nullptr) << Chain(err);
    if (!file) return -1.0;
    Esta_Statistics read{};
    EXPECT_EQ(e7xi_ReadTrailerLAN(file, band, &read, nullptr, &err), 0) << Chain(err);
    EXPECT_EQ(e7xi_FileClose(file, &err), 0);
    return read.mean;
  };
  // The first pass updates the companions made at creation, the second deletes them first so that
  // the write has to make them. In that second pass "r+" makes them and "rb+" then finds them
  // there.
  for (const bool there : {true, false}) {
    SCOPED_TRACE(there ? "companions there" : "companions made");
    if (!there) {
      std::filesystem::remove(Path("a.trl"));
      std::filesystem::remove(Path("b.sta"));
    }
    for (const char *mode : {"r+", "rb+"}) {
      SCOPED_TRACE(mode);
      // Each mode writes a value of its own, so a write that did nothing under "rb+" would leave
      // 11 and be noticed.
      const double count = std::string(mode) == "r+" ? 11 : 12;
      for (int32_t i = 0; i < 5; ++i) reinterpret_cast<double *>(histogram->histdata.origin)[i] = count;
      E7xi_File *gis = e7xi_FileOpen(Path("a.gis").c_str(), mode, nullptr, &err);
      ASSERT_NE(gis, nullptr) << Chain(err);
      EXPECT_EQ(e7xi_WriteTrailerGIS(gis, 5, nullptr, nullptr, nullptr, histogram, nullptr, &err), 0) << Chain(err);
      EXPECT_EQ(e7xi_FileClose(gis, &err), 0);
      EXPECT_EQ(gisCount("r"), count);
      E7xi_File *lan = e7xi_FileOpen(Path("b.lan").c_str(), mode, nullptr, &err);
      ASSERT_NE(lan, nullptr) << Chain(err);
      statistics.mean = count;
      EXPECT_EQ(e7xi_WriteTrailerLAN(lan, 1, &statistics, nullptr, &err), 0) << Chain(err);
      // Band 0 is written again just where the ".sta" was there from the start. When it has been
      // deleted, band 1 alone is written, to check that a record can be placed past an empty
      // beginning; band 0 then has no statistics to compare.
      if (there) {
        EXPECT_EQ(e7xi_WriteTrailerLAN(lan, 0, &statistics, nullptr, &err), 0) << Chain(err);
      }
      EXPECT_EQ(e7xi_FileClose(lan, &err), 0);
      EXPECT_EQ(lanMean(1), count);
      if (there) {
        EXPECT_EQ(lanMean(0), count);
      }
    }
  }
  // Opened for reading, with the companions there and without.
  for (const bool there : {true, false}) {
    if (!there) {
      std::filesystem::remove(Path("a.trl"));
      std::filesystem::remove(Path("b.sta"));
    }
    // The trailer's bytes are taken before the refused write, so that the comparison shows it
    // neither emptied nor changed the file. The companions there in the first pass are those that
    // the loop above left.
    const std::string trl = there ? Bytes("a.trl") : "";
    E7xi_File *gis = e7xi_FileOpen(Path("a.gis").c_str(), "r", nullptr, &err);
    ASSERT_NE(gis, nullptr) << Chain(err);
    // The report codes differ by format: 7 from the GIS write and 5 from the LAN write. Comparing
    // existence with "there" covers both ways to go wrong, a companion removed and a companion
    // made.
    EXPECT_EQ(e7xi_WriteTrailerGIS(gis, 5, nullptr, nullptr, nullptr, histogram, nullptr, &err), -1);
    EXPECT_TRUE(Reported(err, "e7xi_WriteTrailerGIS", 7)) << Chain(err);
    EXPECT_EQ(e7xi_FileClose(gis, &err), 0);
    EXPECT_EQ(std::filesystem::exists(Path("a.trl")), there);
    if (there) {
      EXPECT_EQ(Bytes("a.trl"), trl);
    }
    E7xi_File *lan = e7xi_FileOpen(Path("b.lan").c_str(), "r", nullptr, &err);
    ASSERT_NE(lan, nullptr) << Chain(err);
    EXPECT_EQ(e7xi_WriteTrailerLAN(lan, 0, &statistics, nullptr, &err), -1);
    EXPECT_TRUE(Reported(err, "e7xi_WriteTrailerLAN", 5)) << Chain(err);
    EXPECT_EQ(e7xi_FileClose(lan, &err), 0);
    EXPECT_EQ(std::filesystem::exists(Path("b.sta")), there);
  }
  esta_HistogramDelete(histogram, nullptr);
}

// A ".dsc" of 3 classes: records of 40 bytes, the name at 4 (20 characters), the count at 24.
std::string Descriptor(const char *id, int16_t recsize, int16_t namePosition, int16_t nameSize) {
  E7xi_DSCTable table{};
  std::memcpy(table.dscid, id, std::strlen(id));
  table.histoflag = 1;
  table.colorflag = 1;
  table.recsize = recsize;
  table.fldpos[0] = namePosition;
  table.fldsizes[0] = nameSize;
  table.fldpos[1] = 24;
  // The red table runs backwards, from 255 for class 0, while the trailers of WriteGis start at 0.
  // A test can therefore tell from a single colour which of the two files it came from.
  for (int i = 0; i < 256; ++i) table.redclr[i] = static_cast<int16_t>(255 - i);
  std::string bytes(reinterpret_cast<const char *>(&table), sizeof table);
  for (int i = 0; i < 3; ++i) {
    std::string record(40, '\0');
    // The name ends at "~" and the field goes on with other characters, so a reader that takes the
    // field to its end, or to the first zero byte, would return "dsc 0~junk".
    const std::string name = "dsc " + std::to_string(i) + "~junk";
    record.replace(4, name.size(), name);
    record.replace(24, 4, BytesOf<float>(7.5f + i));
    bytes += record;
  }
  return bytes;
}

TEST_F(E7xiTest, DescriptorTablesGiveNamesAndCountsTheTrailerGivesColours) {
  // Each source has values of its own. For class 2 the trailer has a count of 102 and the
  // descriptor 7.5 + 2 = 9.5; for class 1 the names are "class 1" and "dsc 1"; its red is 26 / 255
  // in the trailer and 254 / 255 in the descriptor. The checks below show the descriptor preferred
  // for counts and names, and the trailer for colours.
  WriteGis(Path("a.gis"), 3);
  WriteText(Path("a.dsc"), Descriptor("DESCRIPTOR~", 40, 4, 20));
  ErrorSlot err;
  E7xi_File *file = e7xi_FileOpen(Path("a.gis").c_str(), "r", nullptr, &err);
  ASSERT_NE(file, nullptr);
  Esta_ColorTable *red = esta_ColorTableCreate(3, nullptr);
  Esta_Histogram *histogram = esta_HistogramCreate(3, nullptr, nullptr);
  Esta_ClassNames *names = esta_ClassNamesCreate(3, nullptr);
  ASSERT_EQ(e7xi_ReadTrailerGIS(file, red, nullptr, nullptr, histogram, names, &err), 0) << Chain(err);
  EXPECT_EQ(reinterpret_cast<double *>(red->origin)[1], std::round(0.1 * 255) / 255.0);
  EXPECT_EQ(reinterpret_cast<double *>(histogram->histdata.origin)[2], 9.5);
  EXPECT_STREQ(reinterpret_cast<char **>(names->origin)[1], "dsc 1");
  EXPECT_EQ(e7xi_FileClose(file, &err), 0);

  // A descriptor whose records would pass its end, or whose header is wrong.
  struct Case {
    std::string bytes;
    int32_t code;
  } cases[] = {{Descriptor("DESCRIPTOR~", 30000, 4, 20), 6}, {Descriptor("DESCRIPTOR~", 40, 30, 20), 6}};
  for (const Case &c : cases) {
    WriteText(Path("a.dsc"), c.bytes);
    file = e7xi_FileOpen(Path("a.gis").c_str(), "r", nullptr, &err);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(e7xi_ReadTrailerGIS(file, nullptr, nullptr, nullptr, histogram, names, &err), -1);
    EXPECT_TRUE(Reported(err, "e7xi_ReadTrailerGIS", c.code, nullptr)) << Chain(err);
    EXPECT_EQ(e7xi_FileClose(file, &err), 0);
  }
  // A trailer that is no trailer beside a good descriptor: the read succeeds from the descriptor
  // and leaves no report (a success with a report in the slot would be taken for a failure, or
  // the report dropped unfreed by the next call); without the descriptor it fails, saying why.
  WriteText(Path("a.dsc"), Descriptor("DESCRIPTOR~", 40, 4, 20));
  // The bytes are more than the 2048 that come before the class names, so the length does not give
  // this trailer away; its contents have to.
  WriteText(Path("a.trl"), std::string(3000, 'z'));
  file = e7xi_FileOpen(Path("a.gis").c_str(), "r", nullptr, &err);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(e7xi_ReadTrailerGIS(file, red, nullptr, nullptr, histogram, names, &err), 0);
  EXPECT_EQ(err.get(), nullptr) << Chain(err);
  EXPECT_EQ(reinterpret_cast<double *>(histogram->histdata.origin)[2], 9.5);
  // A red of 1.0 for class 0 is the descriptor's 255 / 255, where a trailer of WriteGis would have
  // given 0. The descriptor's colours are thus used once the trailer fails.
  EXPECT_EQ(reinterpret_cast<double *>(red->origin)[0], 1.0);
  EXPECT_STREQ(reinterpret_cast<char **>(names->origin)[1], "dsc 1");
  EXPECT_EQ(e7xi_FileClose(file, &err), 0);
  std::remove(Path("a.dsc").c_str());
  file = e7xi_FileOpen(Path("a.gis").c_str(), "r", nullptr, &err);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(e7xi_ReadTrailerGIS(file, red, nullptr, nullptr, histogram, names, &err), -1);
  // Two reports are chained: the notice with code 4 comes first, and the reason that the trailer
  // was refused, code 2, follows as its next. A caller that looks at the first alone would miss
  // the reason.
  ASSERT_NE(err.get(), nullptr);
  EXPECT_EQ(err.get()->code, 4) << Chain(err); // a notice: the companions are not there as such
  EXPECT_TRUE(Reported(err.get()->next, "e7xi_ReadTrailerGIS", 2, nullptr)) << Chain(err);
  EXPECT_EQ(e7xi_FileClose(file, &err), 0);

  // One letter is wrong in a table that is otherwise good. The image still opens, because the
  // descriptor's contents are judged when its table is opened and not when the image is.
  WriteText(Path("a.dsc"), Descriptor("DESCRIPTOX~", 40, 4, 20));
  file = e7xi_FileOpen(Path("a.gis").c_str(), "r", nullptr, &err);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(e7xi_DSCTableOpen(file, &err), nullptr);
  EXPECT_TRUE(Reported(err, "e7xi_DSCTableOpen", 3,
                       "Descriptor file does not begin with the characters \"DESCRIPTOR~\""));
  EXPECT_EQ(e7xi_FileClose(file, &err), 0);
  esta_ColorTableDelete(red, nullptr);
  esta_HistogramDelete(histogram, nullptr);
  esta_ClassNamesDelete(names, nullptr);
}

TEST_F(E7xiTest, ClassNamesPastTheTrailersEndAreRefused) {
  WriteGis(Path("a.gis"), 3);
  ErrorSlot err;
  E7xi_File *file = e7xi_FileOpen(Path("a.gis").c_str(), "r", nullptr, &err);
  ASSERT_NE(file, nullptr);
  // The count is changed in memory after the open. 60000 names of 32 bytes would need 1920000
  // bytes after the first 2048, and this trailer has room for three names and their padding. The
  // names table is made just as large, so the end of the trailer is what must stop the read.
  file->header.nclass = 60000; // as a corrupt header would say
  Esta_ClassNames *names = esta_ClassNamesCreate(60000, nullptr);
  EXPECT_EQ(e7xi_ReadTrailerGIS(file, nullptr, nullptr, nullptr, nullptr, names, &err), -1);
  EXPECT_TRUE(Reported(err, "e7xi_ReadTrailerGIS", 5, nullptr)) << Chain(err);
  EXPECT_EQ(e7xi_FileClose(file, &err), 0);
  esta_ClassNamesDelete(names, nullptr);
}

} // namespace

namespace {

// A create that runs out of memory says so and leaves no file behind, whichever allocation fails.
TEST_F(E7xiTest, CreateSurvivesAllocationFailures) {
  const std::string path = Path("a.lan");
  E7xi_File *file = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        file = e7xi_FileCreate(path.c_str(), E7XI_PACK_4BIT, 2, 7, 3, nullptr, nullptr, err);
        // The check is made inside the attempt because a leftover would also spoil the attempts
        // that follow: a create refuses a path that exists, and the sweep would then see a failure
        // that has nothing to do with memory.
        if (!file) {
          EXPECT_FALSE(std::filesystem::exists(path));
        }
        return file != nullptr;
      },
      [&] {
        // An attempt that succeeds is undone, the file closed and the image deleted, to leave the
        // heap and the folder as they were before it.
        EXPECT_EQ(e7xi_FileClose(file, nullptr), 0);
        std::filesystem::remove(path);
      });
}

// A trailer write that runs out of memory makes no companion: the ".sta" or ".trl" that it
// would have written is not left behind empty.
TEST_F(E7xiTest, ATrailerWriteWithoutMemoryMakesNoCompanion) {
  Esta_Statistics statistics{0, 200, 12.5, 11, 10, 2.5};
  // The two trailer writes take different arguments, so each is wrapped in a function of one
  // shape. The GIS write is given no classes and no tables at all and still has to make its
  // companion when it succeeds.
  const struct {
    const char *image, *companion;
    std::function<int32_t(E7xi_File *, Eerr_ErrorReport **)> write;
  } cases[] = {
      {"a.lan", "a.sta", [&](E7xi_File *f, Eerr_ErrorReport **e) { return e7xi_WriteTrailerLAN(f, 0, &statistics, nullptr, e); }},
      {"a.gis", "a.trl",
       [](E7xi_File *f, Eerr_ErrorReport **e) { return e7xi_WriteTrailerGIS(f, 0, nullptr, nullptr, nullptr, nullptr, nullptr, e); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.companion);
    E7xi_File *file = nullptr;
    SweepOptions options;
    // The image is made before the allocations of the write are made to fail, and is closed and
    // deleted afterwards with its companion. Each attempt thus starts without a companion, and one
    // found after the write was made by that write. Removing a companion that is not there does no
    // harm.
    options.prepare = [&] {
      file = e7xi_FileCreate(Path(c.image).c_str(), E7XI_PACK_8BIT, 1, 4, 4, nullptr, nullptr, nullptr);
      ASSERT_NE(file, nullptr);
    };
    options.finish = [&] {
      EXPECT_EQ(e7xi_FileClose(file, nullptr), 0);
      std::filesystem::remove(Path(c.image));
      std::filesystem::remove(Path(c.companion));
    };
    SweepAllocationFailures(
        [&](Eerr_ErrorReport **err) {
          const bool written = c.write(file, err) == 0;
          // Existence has to match the result in both directions: a failed write that leaves an
          // empty file is wrong, and so is a success without a file.
          EXPECT_EQ(std::filesystem::exists(Path(c.companion)), written);
          return written;
        },
        options);
  }
}

// Creating or opening a GIS image (whose trailer is named ".trl") that runs out of memory at
// any step of operator new fails whole or succeeds whole: the record is freed once, and a create
// that fails leaves no image. Every step is made to fail, a success on the way included.
TEST_F(E7xiTest, AGisImageMadeOrOpenedWithoutMemoryIsFreedOnce) {
  const std::string path = Path("a.gis");
  WriteGis(path, 3);
  // The open comes first because it needs the image that WriteGis made; the create case deletes
  // that image.
  const struct {
    const char *what;
    bool create;
  } cases[] = {{"open", false}, {"create", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const auto call = [&](Eerr_ErrorReport **err) {
      return c.create ? e7xi_FileCreate(path.c_str(), E7XI_PACK_8BIT, 1, 4, 4, nullptr, nullptr, err)
                      : e7xi_FileOpen(path.c_str(), "r", nullptr, err);
    };
    if (c.create) std::filesystem::remove(path);
    // A first call with nothing failing counts how often operator new is used, and gives the
    // number of steps that the loop has to fail one after the other. The count of live heap blocks
    // is taken after its file is closed, as the level that each attempt must return to.
    const int64_t before = NewCount();
    E7xi_File *file = call(nullptr);
    const int64_t calls = NewCount() - before;
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(e7xi_FileClose(file, nullptr), 0);
    if (c.create) std::filesystem::remove(path);
    const int64_t live = emsc_TestLiveBlocks();
    for (int64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(n);
      ErrorSlot err;
      {
        // The failure is confined to the call by this block: the checks and their messages use
        // operator new too and must not be the ones to fail.
        FailNew failing(n);
        file = call(&err);
      }
      // A call has to give either a file or a report, never both and never neither. A step whose
      // failure the library can do without may still end in a success, so the result is not
      // assumed.
      EXPECT_EQ(file != nullptr, !err) << Chain(err);
      if (file) {
        EXPECT_EQ(e7xi_FileClose(file, nullptr), 0);
      }
      if (c.create) {
        EXPECT_EQ(std::filesystem::exists(path), file != nullptr);
        std::filesystem::remove(path);
      }
      // The report itself takes heap blocks, so it is released before the blocks are counted;
      // otherwise each failed attempt would look like a leak.
      err.Reset();
      EXPECT_EQ(emsc_TestLiveBlocks(), live);
    }
  }
}

TEST_F(E7xiTest, OpeningAndReadingCompanionsSurviveAllocationFailures) {
  WriteGis(Path("a.gis"), 3);
  WriteText(Path("a.dsc"), Descriptor("DESCRIPTOR~", 40, 4, 20));
  E7xi_File *file = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **err) { return (file = e7xi_FileOpen(Path("a.gis").c_str(), "r", nullptr, err)) != nullptr; },
                          [&] { e7xi_FileClose(file, nullptr); });
  ErrorSlot err;
  file = e7xi_FileOpen(Path("a.gis").c_str(), "r", nullptr, &err);
  ASSERT_NE(file, nullptr);
  Esta_ClassNames *names = esta_ClassNamesCreate(3, nullptr);
  Esta_Histogram *histogram = esta_HistogramCreate(3, nullptr, nullptr);
  // The file is opened once and read over and over, so a read that fails part way must leave the
  // stream and the tables fit for the next one. The name checked afterwards comes from the
  // descriptor, written into a table that earlier attempts may have partly filled.
  SweepAllocationFailures([&](Eerr_ErrorReport **e) {
    return e7xi_ReadTrailerGIS(file, nullptr, nullptr, nullptr, histogram, names, e) == 0;
  });
  EXPECT_STREQ(reinterpret_cast<char **>(names->origin)[2], "dsc 2");
  esta_ClassNamesDelete(names, nullptr);
  esta_HistogramDelete(histogram, nullptr);
  EXPECT_EQ(e7xi_FileClose(file, &err), 0);
}

} // namespace

// A projection file whose write runs out of memory part way (a parameter that needs every digit
// takes room for its text) leaves nothing behind: neither the temporary file beside it nor an
// open descriptor nor the working copy of the parameters; a write that gets through puts the file
// in place.
TEST_F(E7xiTest, AProjectionFileWriteWithoutMemoryLeavesNothingBehind) {
  ErrorSlot err;
  Eprj_ProParameters *parameters = eprj_ProParametersCreate(&err);
  parameters->proType = EPRJ_INTERNAL;
  parameters->proNumber = 9; // transverse Mercator
  eprj_ProjName(nullptr, 9, &parameters->proName, nullptr);
  eprj_DblArrayCreate(15, &parameters->proParams, nullptr);
  // The scale factor needs seven decimals and the eccentricity below fourteen, so that the write
  // goes through the longer text form, which takes memory of its own. With ordinary values those
  // steps would not be there to fail.
  parameters->proParams.data[2] = 0.9999375;
  eprj_CharStrCreate("Of this map", &parameters->proSpheroid.sphereName, nullptr);
  parameters->proSpheroid.a = 6378300.5;
  parameters->proSpheroid.eSquared = 0.00669437999014;
  const std::string path = Path("a.pro");
  const int64_t before = NewCount();
  ASSERT_EQ(e7xi_7xProWrite(nullptr, path.c_str(), parameters, &err), 0) << Chain(err);
  // The undisturbed write gives the number of steps to fail. Its file is deleted and the
  // descriptors and heap blocks are counted after it, so that whatever the first use sets up for
  // good is part of the level compared against.
  const int64_t calls = NewCount() - before;
  std::filesystem::remove(path);
  const int descriptors = OpenDescriptors();
  const int64_t live = emsc_TestLiveBlocks();
  for (int64_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE(n);
    int32_t result = 0;
    {
      FailNew failing(n);
      result = e7xi_7xProWrite(nullptr, path.c_str(), parameters, &err);
    }
    // The whole folder is compared, not just the path asked for, since a temporary file left
    // behind would have another name. After a failure the folder must be empty.
    EXPECT_EQ(FolderEntries(Path("")), result == 0 ? std::vector<std::string>{"a.pro"} : std::vector<std::string>{});
    EXPECT_EQ(OpenDescriptors(), descriptors);
    err.Reset();
    EXPECT_EQ(emsc_TestLiveBlocks(), live);
    std::filesystem::remove(path);
  }
  eprj_ProParametersFree(&parameters);
}

// A projection file keeps the digits of its parameters: a scale factor of seven decimals and a
// spheroid's eccentricity squared come back as they were written, while values that six decimals
// hold are written as they always were.
TEST_F(E7xiTest, ProjectionFilesKeepEveryDigitOfTheirParameters) {
  // Each case stresses a different field: with six decimals 0.9999375 would lose its last digit
  // and 0.00669437999014 would shrink to 0.006694. The last case holds values that six decimals
  // keep whole, and it has to stay last because its file is examined after the loop.
  struct Case {
    const char *what;
    double scale, falseEasting, a, eSquared;
  } cases[] = {
      {"a scale factor of seven decimals", 0.9999375, 500000.0, 6378206.4, 0.25},
      {"an eccentricity squared", 1.0, 0.0, 6378300.5, 0.00669437999014},
      {"ordinary values", 0.9996, 500000.25, 6378137.25, 0.5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot err;
    Eprj_ProParameters *parameters = eprj_ProParametersCreate(&err);
    parameters->proType = EPRJ_INTERNAL;
    parameters->proNumber = 9; // transverse Mercator
    eprj_ProjName(nullptr, 9, &parameters->proName, nullptr);
    eprj_DblArrayCreate(15, &parameters->proParams, nullptr);
    parameters->proParams.data[2] = c.scale;
    parameters->proParams.data[6] = c.falseEasting;
    eprj_CharStrCreate("Of this map", &parameters->proSpheroid.sphereName, nullptr);
    parameters->proSpheroid.a = c.a;
    parameters->proSpheroid.eSquared = c.eSquared;
    ASSERT_EQ(e7xi_7xProWrite(nullptr, Path("a.pro").c_str(), parameters, &err), 0) << Chain(err);
    Eprj_ProParameters *back = e7xi_7xProRead(nullptr, Path("a.pro").c_str(), &err);
    ASSERT_NE(back, nullptr) << Chain(err);
    // The comparisons are exact, without a tolerance: the text must hold enough digits for the
    // read to arrive at the same double.
    EXPECT_EQ(back->proParams.data[2], c.scale);
    EXPECT_EQ(back->proParams.data[6], c.falseEasting);
    EXPECT_EQ(back->proSpheroid.a, c.a);
    EXPECT_EQ(back->proSpheroid.eSquared, c.eSquared);
    eprj_ProParametersFree(&back);
    eprj_ProParametersFree(&parameters);
  }
  // The ordinary values were written in their fixed form (the last case's file is read here).
  EXPECT_NE(Bytes("a.pro").find("  F  500000.250000\n"), std::string::npos) << Bytes("a.pro");
  // The spheroid's axis and its eccentricity squared are looked for as two lines in a row, so the
  // check fixes their order as well as their six decimals.
  EXPECT_NE(Bytes("a.pro").find("  F  6378137.250000\n  F  0.500000\n"), std::string::npos) << Bytes("a.pro");
}
