// Legacy annotation files: records by number, elements with their data chains, strings, style-number
// tables and the print of a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eant_7x.h"
#include "eant_7x_testing.h"
#include "emsc.h"
#include "taviron_testing.h"

using namespace taviron::testing;

namespace {

// Builds small legacy annotation files with LegacyFile, writes them to the test's folder and
// checks what the eant_7x reader makes of them. The usual path is open, which gives a state, then
// reads by record or element number into a buffer that can be handed back for the next read, then
// close. Records are numbered from 1: record 1 is the header and the first one added is 2. A
// failed read gives null and a report that is told apart by function name and code. String
// conversion and the style-number tables are tested without a file.
class Eant7xFileTest : public FolderTest {};

// Copies the bytes instead of casting the pointer, because a float inside a byte buffer may be
// misaligned and reading it through a cast breaks the aliasing rules. The offset counts from the
// start of the record, and offset + 4 must stay within it.
float FloatAt(const Eant_7xAntRecord &r, int32_t offset) {
  float v;
  std::memcpy(&v, r.bytes + offset, sizeof v);
  return v;
}

TEST_F(Eant7xFileTest, RecordsAreReadByNumberAndWhole) {
  LegacyFile file;
  const int32_t second = file.Add(EANT_7X_COLOR_SCHEME_RECORD);
  const int32_t third = file.Add(EANT_VECTORS);
  file.Matrix(third, {7, 0, 1, 0, 1, 0});
  file.Write(Path("a.ovr"));
  ErrorSlot err;
  Eant_7xAntFileInfo *state = eant_7xAntFileOpen(Path("a.ovr").c_str(), "rb", &err);
  ASSERT_NE(state, nullptr) << Chain(err);
  // The file holds records 1 to 3, so recordCount is one more than the last number; 4 is the first
  // number that a read refuses further down.
  EXPECT_EQ(state->recordCount, 4);
  // Open reads the header itself (the tiny file below fails in that read), yet the counter starts
  // at 0: it counts the caller's reads alone.
  EXPECT_EQ(state->recordsRead, 0);
  EXPECT_EQ(state->lineUnits, 2);
  // With a null buffer the call allocates the record, and the caller must release it with
  // emsc_HeapFree. With a buffer, as in the next reads, it fills that one and returns the same
  // pointer.
  Eant_7xAntRecord *record = eant_7xAntFileRecordRead(nullptr, state, 1, &err);
  ASSERT_NE(record, nullptr) << Chain(err);
  EXPECT_EQ(std::memcmp(record->bytes, file.At(1).data(), EANT_7X_RECORD_SIZE), 0);
  // Record 3 is read before record 2 to show that each read goes to the position of its number and
  // does not depend on the one before.
  ASSERT_EQ(eant_7xAntFileRecordRead(record, state, 3, &err), record);
  EXPECT_EQ(FloatAt(*record, EANT_7X_TRANS_MTX), 7.0f); // bytes 256 to 383
  ASSERT_EQ(eant_7xAntFileRecordRead(record, state, second, &err), record);
  EXPECT_EQ(std::memcmp(record->bytes, file.At(second).data(), EANT_7X_RECORD_SIZE), 0);
  EXPECT_EQ(state->recordsRead, 3);
  // Past the end, and a record cut short: nothing half-filled is handed on.
  EXPECT_EQ(eant_7xAntFileRecordRead(record, state, 4, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eant_7xAntFileRecordRead", 2, "Error reading record"));
  // Numbers start at 1, so 0 is refused with the same report as a number past the end.
  EXPECT_EQ(eant_7xAntFileRecordRead(nullptr, state, 0, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eant_7xAntFileRecordRead", 2, "Error reading record"));
  emsc_HeapFree(record);
  eant_7xAntFileClose(state, &err);
  EXPECT_FALSE(err) << Chain(err);

  // Three records of 128 bytes less 10 leave record 3 with 118 bytes. The header is whole, so
  // opening still succeeds and the damage shows when record 3 is read.
  WriteText(Path("short.ovr"), file.Bytes().substr(0, 3 * EANT_7X_RECORD_SIZE - 10));
  state = eant_7xAntFileOpen(Path("short.ovr").c_str(), "rb", &err);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(eant_7xAntFileRecordRead(nullptr, state, 3, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eant_7xAntFileRecordRead", 2));
  // The caller's buffer keeps the record it held.
  Eant_7xAntRecord held{};
  ASSERT_EQ(eant_7xAntFileRecordRead(&held, state, second, &err), &held) << Chain(err);
  // A read straight into the buffer would overwrite its first 118 bytes before noticing the cut,
  // so the reader may touch the caller's record after a complete read and not earlier.
  EXPECT_EQ(eant_7xAntFileRecordRead(&held, state, 3, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eant_7xAntFileRecordRead", 2));
  EXPECT_EQ(std::memcmp(held.bytes, file.At(second).data(), EANT_7X_RECORD_SIZE), 0);
  eant_7xAntFileClose(state, &err);

  // Three bytes cannot hold the header record, so open fails in its own first read (code 3). A
  // file that cannot be opened at all gives code 2 and names the path.
  WriteText(Path("tiny.ovr"), "abc");
  EXPECT_EQ(eant_7xAntFileOpen(Path("tiny.ovr").c_str(), "rb", &err), nullptr);
  EXPECT_TRUE(Reported(err, "eant_7xAntFileOpen", 3, "Error returned from eant_7xAntFileRecordRead"));
  EXPECT_EQ(eant_7xAntFileOpen(Path("none.ovr").c_str(), "rb", &err), nullptr);
  EXPECT_TRUE(Reported(err, "eant_7xAntFileOpen", 2, ("Error returned from efio_Open for " + Path("none.ovr")).c_str()));
  // A mode that would empty the file or append to it is refused and the file stays whole.
  const std::string whole = ReadText(Path("short.ovr"));
  // A "w" mode empties a file in the very act of opening it, so the mode has to be checked before
  // the file is touched. The content is compared after each mode to catch that.
  for (const char *mode : {"w", "wb", "a", "w+b"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(eant_7xAntFileOpen(Path("short.ovr").c_str(), mode, &err), nullptr);
    EXPECT_TRUE(Reported(err, "eant_7xAntFileOpen", 2)) << Chain(err);
    EXPECT_EQ(ReadText(Path("short.ovr")), whole);
  }
}

TEST_F(Eant7xFileTest, ElementsGatherTheirDataChains) {
  LegacyFile file;
  const int32_t line = file.Add(EANT_VECTORS);
  // A data record carries 112 bytes, which is 28 floats. These 7 values fill one record and the
  // element reports 28, so floatCount counts whole records with their zero padding, not the values
  // that were put in.
  file.Son(line, file.FloatChain({2, 0, 1, 1, 3, 4, 0}));
  const int32_t longLine = file.Add(EANT_FILLED_POLYGON);
  std::vector<float> many(40, 1.0f);
  // 40 floats need two chained records, hence 56 floats in the element.
  file.Son(longLine, file.FloatChain(many));
  const int32_t text = file.Add(EANT_TEXT);
  // 114 characters also take two records: text.count is 2 * 112 = 224, while the string itself
  // ends at the first zero byte after "bc".
  file.Son(text, file.TextChain(std::string(112, 'a') + "bc"));
  const int32_t symbol = file.Add(EANT_SYMBOL);
  file.Write(Path("a.ovr"));
  ErrorSlot err;
  Eant_7xAntFileInfo *state = eant_7xAntFileOpen(Path("a.ovr").c_str(), "rb", &err);
  ASSERT_NE(state, nullptr);
  Eant_7xAntElement *element = eant_7xAntElementRead(state, line, nullptr, &err);
  ASSERT_NE(element, nullptr) << Chain(err);
  EXPECT_EQ(element->noData, 0);
  ASSERT_EQ(element->floatCount, 28);
  EXPECT_EQ(element->floats[4], 3.0f);
  // The same element is passed in again. Each read must replace what the former one left, which is
  // why the text read below has to bring floatCount back to 0.
  ASSERT_EQ(eant_7xAntElementRead(state, longLine, element, &err), element);
  EXPECT_EQ(element->floatCount, 56);
  ASSERT_EQ(eant_7xAntElementRead(state, text, element, &err), element);
  EXPECT_EQ(element->floatCount, 0);
  ASSERT_EQ(element->text.count, 224);
  EXPECT_EQ(std::string(element->text.data), std::string(112, 'a') + "bc");
  // The symbol was given no son, so there is no chain to follow: the read succeeds and noData
  // tells the caller that the element is empty.
  ASSERT_EQ(eant_7xAntElementRead(state, symbol, element, &err), element);
  EXPECT_EQ(element->noData, 1);
  // Takes the address of the pointer and sets it to null, so the element cannot be used or freed
  // again through it.
  eant_7xAntElementFree(&element);
  EXPECT_EQ(element, nullptr);
  eant_7xAntFileClose(state, &err);
}

// Chains that leave the file, turn back on themselves or point at nothing are refused.
TEST_F(Eant7xFileTest, ChainsStayInsideTheFileAndMeetNoRecordTwice) {
  struct Case {
    const char *name;
    int32_t dataNext; // next_ptr of the element's second data record (records 3 and 4)
  } cases[] = {{"back to the first", 3}, {"to itself", 4}, {"past avail_ptr", 9}, {"negative", -2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LegacyFile file;
    const int32_t line = file.Add(EANT_VECTORS);
    file.Son(line, file.FloatChain(std::vector<float>(40, 0.0f)));
    // The line is record 2 and its 40 floats lie in records 3 and 4. Record 4 would normally end
    // the chain with 0; the replaced pointer makes it loop (3 or 4) or leave the file (9 or -2).
    // Without the check a loop would be read without end.
    file.Next(4, c.dataNext);
    file.Write(Path("a.ovr"));
    ErrorSlot err;
    Eant_7xAntFileInfo *state = eant_7xAntFileOpen(Path("a.ovr").c_str(), "rb", &err);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(eant_7xAntElementRead(state, line, nullptr, &err), nullptr);
    EXPECT_TRUE(Reported(err, "eant_7xAntElementRead", 11, ("Invalid record pointer " + std::to_string(c.dataNext)).c_str()));
    eant_7xAntFileClose(state, &err);
  }
}

TEST_F(Eant7xFileTest, FailedAllocationsLeaveReportsAndNoBlocks) {
  LegacyFile file;
  const int32_t text = file.Add(EANT_TEXT);
  file.Son(text, file.TextChain("hello"));
  file.Write(Path("a.ovr"));
  Eant_7xAntFileInfo *state = nullptr;
  // The lambda stores the pointer as well as returning it, so that the second lambda can close
  // what a successful attempt opened.
  SweepAllocationFailures([&](Eerr_ErrorReport **err) { return (state = eant_7xAntFileOpen(Path("a.ovr").c_str(), "rb", err)); },
                          [&] { eant_7xAntFileClose(state, nullptr); });
  // Opened once outside the sweep, so the failing allocations are those of the element read alone.
  // Reading by number lets every attempt start again on the same open state.
  state = eant_7xAntFileOpen(Path("a.ovr").c_str(), "rb", nullptr);
  Eant_7xAntElement *element = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **err) { return (element = eant_7xAntElementRead(state, text, nullptr, err)); },
                          [&] { eant_7xAntElementFree(&element); });
  eant_7xAntFileClose(state, nullptr);
}

TEST_F(Eant7xFileTest, LegacyStringsEndAtTildeNulOrTheirSize) {
  struct Case {
    const char *field;
    // Length of the legacy field. A field may fill all of it without a terminator, as "abcdef"
    // with size 4 does: four characters are taken and the result needs a fifth byte for its own
    // zero.
    int32_t size;
    const char *text;
  } cases[] = {{"abcd~xyz", 8, "abcd"}, {"ab\0cd", 5, "ab"}, {"abcdef", 4, "abcd"}, {"~", 1, ""}};
  ErrorSlot err;
  for (const Case &c : cases) {
    char *text = eant_Convert7String2C(c.field, c.size, &err);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
    emsc_HeapFree(text);
  }
  FailAllocation heap(1);
  EXPECT_EQ(eant_Convert7String2C("abc", 3, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eant_Convert7String2C", 2, "Error allocating output string"));
}

TEST_F(Eant7xFileTest, StyleNumberTablesAreMadeZeroedAndCopied) {
  ErrorSlot err;
  Eant_StyleNumArray a{}, b{};
  eant_StyleNumArrayCreate(&a, 3, &err);
  ASSERT_EQ(a.count, 3);
  a.data[1] = 7;
  eant_StyleNumArrayCreate(&a, 3, &err); // same count: zeroed
  EXPECT_EQ(a.data[1], 0);
  a.data[2] = 5;
  eant_StyleNumArrayCopy(&a, &b, &err);
  ASSERT_EQ(b.count, 3);
  EXPECT_EQ(b.data[2], 5);
  // A negative count is refused before the table is changed, so the old three entries survive.
  eant_StyleNumArrayCreate(&a, -1, &err);
  EXPECT_TRUE(Reported(err, "eant_StyleNumArrayCreate", 2, "Count is less than 0"));
  EXPECT_EQ(a.count, 3);
  eant_StyleNumArrayCopy(nullptr, &b, &err);
  EXPECT_TRUE(Reported(err, "eant_StyleNumArrayCopy", 1, "Invalid input Eant_StyleNumArrayPtr"));
  eant_StyleNumArrayCopy(&a, nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_StyleNumArrayCopy", 2, "Invalid output Eant_StyleNumArrayPtr"));
  // A count of 0 releases the array and leaves a null pointer. It is also how b is released at the
  // end, since the copy gave b an array of its own.
  eant_StyleNumArrayCreate(&a, 0, &err);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.data, nullptr);
  eant_StyleNumArrayCreate(&b, 0, &err);
}

// A table counting entries without an array: as the source it is refused, as the destination it
// gets an array of its own before the copy.
TEST_F(Eant7xFileTest, StyleNumberTablesWithoutTheirArrayAreRefusedOrRemade) {
  ErrorSlot err;
  int32_t values[] = {4, 5, 6};
  // The entries of full lie on the stack, so it may serve as a copy source but must not be handed
  // to eant_StyleNumArrayCreate, which manages heap arrays.
  const Eant_StyleNumArray full{3, values}, hollow{3, nullptr};
  Eant_StyleNumArray into = hollow;
  eant_StyleNumArrayCopy(&hollow, &into, &err);
  EXPECT_TRUE(Reported(err, "eant_StyleNumArrayCopy", 1, "Invalid input Eant_StyleNumArrayPtr"));
  EXPECT_EQ(into.data, nullptr);
  // Count 3 equals that of the source and count 2 does not. The equal case is the tricky one: a
  // copy that compared counts alone would skip the allocation and write through the null pointer.
  for (const int32_t count : {3, 2}) {
    SCOPED_TRACE(count);
    into = {count, nullptr};
    eant_StyleNumArrayCopy(&full, &into, &err);
    EXPECT_EQ(err.get(), nullptr) << Chain(err);
    ASSERT_EQ(into.count, 3);
    ASSERT_NE(into.data, nullptr);
    EXPECT_EQ(std::vector<int32_t>(into.data, into.data + 3), std::vector<int32_t>({4, 5, 6}));
    eant_StyleNumArrayCreate(&into, 0, &err);
  }
}

TEST_F(Eant7xFileTest, PrintShowsRecordsOneToBeforeAvailPtr) {
  LegacyFile file;
  file.Description(1, "Map~old");
  Put<int16_t>(file.At(1), EANT_7X_MAP_TYPE, 1);
  const int32_t line = file.Add(EANT_VECTORS, EANT_7X_IMPLANE_INDEXED);
  file.Matrix(line, {0, 0, 1, 0, 1, 0});
  file.Corners(line, {0, 0, 0, 2, 2, 2, 2, 0});
  file.Values(line, EANT_7X_VALBUF, {4, 0, 0});
  file.Values(line, EANT_7X_LINE_BG, {1, 2, 3});
  Put<int16_t>(file.At(line), EANT_7X_LINE_STYLENUM, 2);
  file.Description(line, "road");
  const int32_t data = file.FloatChain({1, 0, 5, 6, 0});
  file.Link(line, data, 0, 1);
  const int32_t text = file.TextChain("Hi~there");
  file.availPtr = 5; // record 5 (the text data) is not printed
  file.Write(Path("a.ovr"));
  // Printing stops before avail_ptr, here 5, so the text data must be record 4 for its block to
  // close the expected output.
  ASSERT_EQ(text, 4);
  CapturedOutput out;
  ErrorSlot err;
  eant_7xAntFilePrint(Path("a.ovr").c_str(), &err);
  ASSERT_FALSE(err) << Chain(err);
  std::string expected =
      "\nson_ptr - 0\nnext_ptr - 0\nparent_ptr - 0\nrec_type - 0\nimplane - 0\nheader record\n"
      "trans_mtx - 0, 0, 0, 0, 0, 0\nbounding box - 0, 0, 0, 0\nvalbuf - 0, 0, 0\ndesc_area - Map\n"
      "avail_ptr - 5\nend_ptr - 0\nmap_type - 1\nversion_number - 0\naspect_ratio - 0\n"
      "\nson_ptr - 3\nnext_ptr - 0\nparent_ptr - 1\nrec_type - 2\nimplane - 3\n"
      "trans_mtx - 0, 0, 1, 0, 1, 0\nbounding box - 0, 0, 2, 0\nvalbuf - 4, 0, 0\ndesc_area - road\n"
      "vectors\nline_bg - 1, 2, 3\nline style number - 2\n"
      "\nson_ptr - 0\nnext_ptr - 0\nparent_ptr - 0\nrec_type - 1001\nimplane - 0\nelement data record\n"
      "    1\n    0\n    5\n    6\n";
  // The block above spells out the first four floats; the fifth value given is 0 as well, and the
  // rest of the 28 are padding.
  for (int32_t i = 4; i < 28; ++i) expected += "    0\n";
  expected += "\nson_ptr - 0\nnext_ptr - 0\nparent_ptr - 0\nrec_type - 10002\nimplane - 0\ntext data record\n"
              "    Hi\n";
  EXPECT_EQ(out.Out(), expected);

  eant_7xAntFilePrint(Path("none.ovr").c_str(), &err);
  EXPECT_TRUE(Reported(err, "eant_7xAntFilePrint", 1, "Error returned from eant_7xAntFileOpen"));
}

TEST_F(Eant7xFileTest, EveryRecordTypeHasItsPrint) {
  struct Case {
    int32_t type;
    const char *shows;
  } cases[] = {{EANT_TEXT, "text\nbg_values - 0, 0, 0\nilegend - 0\nrange - 0, 0\nn_lines - 0\ntx_stylenum - 0\n"
                           "under_width - 0\n"},
               {EANT_ARC, "arc\nhow'd this get here?  this is not implemented\n"},
               {EANT_LINE_GRID, "line grid\nhow'd this get here?  this is not a record type\n"},
               {EANT_UNFILLED_CIRCLE, "unfilled circle\nline_bg - 0, 0, 0\nline style number - 0\n"},
               {EANT_7X_PROJECTION_RECORD, "projection record\nmap_zone - 0\nmap_spher - 0\nproj_area - \n    0    0"},
               {EANT_7X_FONT_DATA_RECORD, "font data record\nhow'd this get here?  this is PC only\n"},
               {EANT_7X_PATTERN_RECORD, "pattern record\nhow'd this get here?  this is not implemented\n"},
               {EANT_7X_COLOR_SCHEME_RECORD, "color scheme record\n    0\n"},
               {777, "what's this?  777\n"}};
  for (const Case &c : cases) {
    // All fields but the type are zero, so the expected lines show zeros. The texts are searched
    // for and not compared whole, because the common record lines come first.
    LegacyRecord bytes{};
    Put<int16_t>(bytes, EANT_7X_REC_TYPE, static_cast<int16_t>(c.type));
    Eant_7xAntRecord record;
    std::memcpy(record.bytes, bytes.data(), sizeof record.bytes);
    CapturedOutput out;
    ErrorSlot err;
    eant_7xAntRecordPrint(&record, &err);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_NE(out.Out().find(c.shows), std::string::npos) << c.type << "\n" << out.Out();
  }
}

} // namespace
