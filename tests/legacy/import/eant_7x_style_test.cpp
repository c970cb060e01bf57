// Legacy style libraries, the colour scheme and colours, and the styles derived for legacy elements.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <utility>

#include "crash_testing.h"
#include "eant_7x.h"
#include "eant_7x_testing.h"
#include "eant_info.h"
#include "eant_style.h"
#include "eant_stylelib.h"
#include "emsc.h"
#include "taviron_testing.h"

using namespace taviron::testing;

namespace {

// Checks how 7.x style libraries, colours and element styles are turned into styles of the current
// library. A LegacyStyleLib is written to a file; eant_7xAntStyleLibTo8 reads it, adds its styles
// to a library and records their new numbers in the lookup tables of state_. The element
// converters then use those tables to turn an element's style number, counted from 1, into a base
// style, and add colours taken from the element or from the colour table. The tables must
// therefore be filled before an element is converted. The fixture shares state_, library_ and
// info_ between its helpers and releases them.
class Eant7xStyleTest : public LegacyAnnotationTest {
protected:
  // Runs after tests that set just some of these members, so the free functions are also called on
  // null pointers. The base class goes last because info_ was made with its toolkit_. Clearing
  // state_ keeps the freed table pointers from staying behind.
  void TearDown() override {
    eant_StyleLibraryFree(&library_);
    eant_AnnotationInfoFree(&info_);
    emsc_HeapFree(state_.lineStyleLookUp.data);
    emsc_HeapFree(state_.textStyleLookUp.data);
    state_ = {};
    LegacyAnnotationTest::TearDown();
  }
  // The library of the file, read into library_ (a new one).
  Eant_StyleLibrary *Read(const LegacyStyleLib &lib, ErrorSlot &err) {
    // The file is written as "lib.sty" but opened as "lib", so the reader has to add the extension
    // itself.
    lib.Write(Path("lib.sty"));
    library_ = eant_7xAntStyleLibTo8(Path("lib").c_str(), &state_, nullptr, &err);
    return library_;
  }
  // An annotation whose own library is the base library.
  Eant_AnnotationInfo *Info() {
    // Overwrites info_, so call it once per test. The style library made next is released through
    // info_; TearDown does not free it separately.
    info_ = eant_AnnotationInfoCreate(toolkit_, nullptr);
    info_->styleLib = eant_StyleLibraryCreateDefault(nullptr, nullptr);
    return info_;
  }
  template <class Style> static Style *At(Edlm_List *list, int32_t number) {
    // The error slot is null, so a failed lookup is not reported; starting from null lets it show
    // as a null style instead of an uninitialised pointer.
    Style *style = nullptr;
    edlm_Element(list, number, &style, nullptr);
    return style;
  }

  // Carries the lookup tables, the colour table and the line units from one conversion call to the
  // next.
  Eant_7xAntFileInfo state_{};
  // Filled by Read and freed in TearDown; it stays null in tests that read into the library of
  // info_.
  Eant_StyleLibrary *library_ = nullptr;
  Eant_AnnotationInfo *info_ = nullptr;
};

// The shared sample. It has more line styles than text styles, so that one index holds a line
// style alone, and its two text styles differ in outline width (0 and 1.5) and shadow (2, 0 and 3,
// 4) to take both branches of the conversion.
LegacyStyleLib TwoTextThreeLine() {
  LegacyStyleLib lib;
  lib.texts.push_back({"Label", "labels~x", "serif", 90, 0.5f, 1.25f, 1.5f, 0, 2, 0});
  lib.texts.push_back({"Title", "", "courier", 0, 0, 1, 1, 1.5f, 3, 4});
  lib.lines.push_back({"thin", "one pass", 1, {1, 0}, 1, 0, 0, 0});
  lib.lines.push_back({"double", "", 2, {1, 3}, 4, 2, 1, 2});
  lib.lines.push_back({"road", "third", 1, {2, 0}, 1, 0, 0, 0});
  return lib;
}

TEST_F(Eant7xStyleTest, TextAndLineStylesAreReadIntoTheLibraryAndTheTables) {
  ErrorSlot err;
  ASSERT_NE(Read(TwoTextThreeLine(), err), nullptr) << Chain(err);
  // Each table has one entry per legacy style: the index is the legacy position from 0, the value
  // the style's number in the new library. The two need not agree, because the conversion also
  // adds styles of its own, such as the text outline.
  ASSERT_EQ(state_.textStyleLookUp.count, 2);
  ASSERT_EQ(state_.lineStyleLookUp.count, 3);
  // Index 2 holds a line style alone: its text records were skipped.
  Eant_LineStyle *road = At<Eant_LineStyle>(library_->lineStyles, state_.lineStyleLookUp.data[2]);
  ASSERT_NE(road, nullptr);
  EXPECT_STREQ(road->styleName.data, "road");
  EXPECT_STREQ(road->description.data, "third");

  Eant_TextStyle *label = At<Eant_TextStyle>(library_->textStyles, state_.textStyleLookUp.data[0]);
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(label->styleName.data, "Label");
  // The stored description is "labels~x"; the tilde ends a legacy string.
  EXPECT_STREQ(label->description.data, "labels");
  // The file gives the slant as 90 degrees and the library holds radians.
  EXPECT_DOUBLE_EQ(label->textSlant, std::numbers::pi / 2);
  EXPECT_FLOAT_EQ(label->textChSpace, 0.5f);
  EXPECT_FLOAT_EQ(label->textChExt, 1.25f);
  EXPECT_FLOAT_EQ(label->textLnSpace, 1.5f);
  // One zero offset leaves the shadow off, though both offsets are still stored. The title, with 3
  // and 4, has it switched on.
  EXPECT_EQ(label->shadow, 0); // dx 2, dy 0
  EXPECT_EQ(label->textShadow.dx, 2);
  EXPECT_EQ(label->textShadow.dy, 0);
  // Font names are translated: "serif" becomes roman.otl and "courier" becomes courier.otl.
  EXPECT_STREQ(label->fontName.data, "roman.otl");
  const uint32_t marks = EANT_TEXTSTYLE_FONTNAME | EANT_TEXTSTYLE_SLANT | EANT_TEXTSTYLE_FILLSTYLE | EANT_TEXTSTYLE_SHADOW;
  // The mask bits tell which fields of a style were set, so a converted value without its bit
  // would not count as given.
  EXPECT_EQ(label->mask & marks, marks);
  // A text style refers to its fill style by number, and a traced fill refers to its line style
  // the same way. The label has outline width 0, so its fill is not traced.
  Eant_FillStyle *labelFill = At<Eant_FillStyle>(library_->fillStyles, label->fillStyle);
  ASSERT_NE(labelFill, nullptr);
  EXPECT_STREQ(labelFill->styleName.data, "Text fill style");
  EXPECT_EQ(labelFill->fill, 1);
  EXPECT_EQ(labelFill->trace, 0);

  Eant_TextStyle *title = At<Eant_TextStyle>(library_->textStyles, state_.textStyleLookUp.data[1]);
  EXPECT_STREQ(title->fontName.data, "courier.otl");
  EXPECT_EQ(title->shadow, 1);
  Eant_FillStyle *titleFill = At<Eant_FillStyle>(library_->fillStyles, title->fillStyle);
  // An outline width of 1.5 makes the fill traced, with a line style of that width created for it.
  ASSERT_EQ(titleFill->trace, 1);
  Eant_LineStyle *outline = At<Eant_LineStyle>(library_->lineStyles, titleFill->traceStyle);
  EXPECT_STREQ(outline->styleName.data, "Text outline style");
  ASSERT_EQ(outline->overLines.count, 1);
  EXPECT_FLOAT_EQ(outline->overLines.data[0].width, 1.5f);
  ASSERT_EQ(outline->linePattern.count, 1);
  EXPECT_EQ(outline->linePattern.data[0].lineMark, 1.0);

  // Two passes: the last width first; two dash segments; no colour set.
  Eant_LineStyle *twin = At<Eant_LineStyle>(library_->lineStyles, state_.lineStyleLookUp.data[1]);
  ASSERT_EQ(twin->overLines.count, 2);
  // The file lists the widths as 1 and 3 and the library holds them in reverse. Element conversion
  // relies on this order when it gives the first line the background colour and the second the
  // foreground.
  EXPECT_EQ(twin->overLines.data[0].width, 3.0);
  EXPECT_EQ(twin->overLines.data[1].width, 1.0);
  // -1 means no colour: a legacy style has none of its own, and the element supplies it later.
  EXPECT_EQ(twin->overLines.data[0].color, -1);
  ASSERT_EQ(twin->linePattern.count, 2);
  EXPECT_EQ(twin->linePattern.data[0].lineMark, 4.0);
  EXPECT_EQ(twin->linePattern.data[1].lineSpace, 2.0);
  EXPECT_EQ(twin->mask & (EANT_LINE_OVERLINES | EANT_LINE_LINEPATTERN), EANT_LINE_OVERLINES | EANT_LINE_LINEPATTERN);
}

TEST_F(Eant7xStyleTest, DamagedLibrariesAreRefused) {
  struct Case {
    const char *name;
    // Applied to a fresh copy of the sample, so the damage of one case does not reach the next.
    std::function<void(LegacyStyleLib &)> damage;
    bool truncate;
    int32_t code;
  } cases[] = {
      {"three passes", [](LegacyStyleLib &l) { l.lines[1].passes = 3; }, false, 44},
      {"no passes", [](LegacyStyleLib &l) { l.lines[0].passes = 0; }, false, 44},
      {"negative text count", [](LegacyStyleLib &l) { l.textCount = -2; }, false, 8},
      {"negative line count", [](LegacyStyleLib &l) { l.lineCount = -1; }, false, 7},
      {"more styles than records", [](LegacyStyleLib &l) { l.lineCount = 40; }, false, 33},
      {"cut short", [](LegacyStyleLib &) {}, true, 33},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LegacyStyleLib lib = TwoTextThreeLine();
    c.damage(lib);
    std::string bytes = lib.Bytes();
    // Cuts the file 5 bytes into its tenth record. Running out of records gives code 33, the same
    // as a count of 40 line styles in a file that holds three.
    if (c.truncate) bytes.resize(9 * EANT_7X_RECORD_SIZE + 5);
    WriteText(Path("bad.sty"), bytes);
    ErrorSlot err;
    EXPECT_EQ(eant_7xAntStyleLibTo8(Path("bad.sty").c_str(), &state_, nullptr, &err), nullptr);
    EXPECT_TRUE(Reported(err, "eant_7xAntStyleLibTo8", c.code)) << Chain(err);
  }
  ErrorSlot err;
  EXPECT_EQ(eant_7xAntStyleLibTo8(nullptr, &state_, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eant_7xAntStyleLibTo8", 1, "Invalid input 7.x style library name"));
  // The report names "none.sty", so the extension was added before the open was tried.
  EXPECT_EQ(eant_7xAntStyleLibTo8(Path("none").c_str(), &state_, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eant_7xAntStyleLibTo8", 6, ("Error returned from efio_Open for " + Path("none.sty")).c_str()));
  // Failed reads may leave tables in state_. They are released here so that the heap can be
  // compared with its start, and exchanged for null so that TearDown does not free them a second
  // time.
  emsc_HeapFree(std::exchange(state_.lineStyleLookUp.data, nullptr));
  emsc_HeapFree(std::exchange(state_.textStyleLookUp.data, nullptr));
  EXPECT_TRUE(HeapAsAtStart());
}

// A pipe nobody writes under the name of a style library or an annotation file is refused at
// once as a file that cannot be opened, never waited on (each call runs in a child that an alarm
// ends should it wait).
TEST_F(Eant7xStyleTest, APipeIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(Path("pipe.sty").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(Path("pipe.ant").c_str(), 0600), 0);
  const struct {
    const char *reader;
    // A plain function pointer, so the lambdas below capture nothing and get the folder and the
    // state as arguments.
    bool (*refused)(const std::string &folder, Eant_7xAntFileInfo &state, ErrorSlot &err);
  } cases[] = {
      {"style library",
       [](const std::string &folder, Eant_7xAntFileInfo &state, ErrorSlot &err) {
         return !eant_7xAntStyleLibTo8((folder + "/pipe.sty").c_str(), &state, nullptr, &err) &&
                Reported(err, "eant_7xAntStyleLibTo8", 6);
       }},
      {"style library print",
       [](const std::string &folder, Eant_7xAntFileInfo &, ErrorSlot &err) {
         eant_7xAntStyleLibRead((folder + "/pipe.sty").c_str(), &err);
         // The print returns nothing, so the report is the one sign of the refusal.
         return bool(Reported(err, "eant_7xAntStyleLibRead", 1));
       }},
      {"annotation file",
       [](const std::string &folder, Eant_7xAntFileInfo &, ErrorSlot &err) {
         return !eant_7xAntFileOpen((folder + "/pipe.ant").c_str(), "r", &err) &&
                Reported(err, "eant_7xAntFileOpen", 2);
       }},
  };
  const std::string folder = dir_.str();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reader);
    const ChildRun run = RunInChild([&] {
      // If the call waits on the pipe, SIGALRM ends the child after 30 seconds, its status is not
      // 0 and the test fails instead of hanging.
      alarm(30);
      ErrorSlot err;
      const bool refused = c.refused(folder, state_, err);
      // A test failure recorded in the child would not reach the parent, so the error chain goes
      // to stderr and the result travels back as the exit code.
      if (!refused) std::fprintf(stderr, "%s", Chain(err).c_str());
      return refused ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
  }
}

TEST_F(Eant7xStyleTest, ReadingSurvivesFailedAllocations) {
  TwoTextThreeLine().Write(Path("lib.sty"));
  Eant_StyleLibrary *made = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        // Each attempt gets a new state and frees its tables whether or not the read succeeded,
        // since a failed read can leave them allocated. The library exists after a success alone
        // and is freed by the second lambda.
        Eant_7xAntFileInfo state{};
        made = eant_7xAntStyleLibTo8(Path("lib.sty").c_str(), &state, nullptr, err);
        emsc_HeapFree(state.lineStyleLookUp.data);
        emsc_HeapFree(state.textStyleLookUp.data);
        return made != nullptr;
      },
      [&] { eant_StyleLibraryFree(&made); });
}

TEST_F(Eant7xStyleTest, ThePrintShowsEveryStyle) {
  TwoTextThreeLine().Write(Path("lib.sty"));
  CapturedOutput out;
  ErrorSlot err;
  eant_7xAntStyleLibRead(Path("lib").c_str(), &err);
  ASSERT_FALSE(err) << Chain(err);
  const std::string &text = out.Out();
  // Searching backwards from position 0 can match at the start alone, so this checks a prefix.
  EXPECT_EQ(text.rfind("     Style library contents:\n          titlearea - legacy\n          version - 1\n"
                       "          ntxtstyles - 2\n          nlinstyles - 3\n",
                       0),
            0u)
      << text;
  // The print shows the values as the file has them: the slant stays 90 and the font stays
  // "courier", without the translation done by eant_7xAntStyleLibTo8. The description is still cut
  // at the tilde.
  EXPECT_NE(text.find("\ntext style name - Label\ndescarea - labels\nusedflag - 0\ntxtslant - 90\n"), std::string::npos);
  EXPECT_NE(text.find("fontname - courier\n"), std::string::npos);
  EXPECT_NE(text.find("line style name - double\ndescarea - \nusedflag - 0\nnpasses - 2\n"
                      "linewidth - 1.000000, 3.000000\nlinemark1 - 4.000000\n"),
            std::string::npos);
  // A dot in a folder's name is no extension of the file's.
  std::filesystem::create_directory(Path("styles.v1"));
  TwoTextThreeLine().Write(Path("styles.v1/lib.sty"));
  {
    CapturedOutput again;
    eant_7xAntStyleLibRead(Path("styles.v1/lib").c_str(), &err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ(again.Out(), text);
  }
  // 300 bytes are two whole records of 128 and 44 bytes of the third, so the file opens and the
  // print fails later, in a read.
  WriteText(Path("cut.sty"), TwoTextThreeLine().Bytes().substr(0, 300));
  eant_7xAntStyleLibRead(Path("cut.sty").c_str(), &err);
  EXPECT_TRUE(Reported(err, "eant_7xAntStyleLibRead", 4));
}

TEST_F(Eant7xStyleTest, TheColourSchemeFillsTheTableComponentByComponent) {
  ErrorSlot err;
  Eant_7xAntRecord record{};
  int32_t value = 0;
  for (int32_t r = 0; r < 7; ++r) {
    // Counts on through all seven records. The modulus 251 is used because 256 would repeat the
    // same bytes for every component: with 251 the second component starts at 5 and not again at
    // 0, so a shifted table shows.
    for (int32_t i = EANT_7X_DATA_OFFSET; i < EANT_7X_RECORD_SIZE; ++i) record.bytes[i] = static_cast<unsigned char>(value++ % 251);
    eant_7xColorSchemeTo8(&state_, &record, &err);
    ASSERT_FALSE(err) << Chain(err);
  }
  // The table is filled with 256 values of the first component, then 256 of the second and of the
  // third. Byte 256 is entry 0 of the second component; it lies 32 bytes into the third record (2
  // * 112 = 224), so a component can change inside a record and the cursor must last between
  // calls.
  EXPECT_EQ(state_.colorTable[0][0], 0);
  EXPECT_EQ(state_.colorTable[255][0], 255 % 251);
  EXPECT_EQ(state_.colorTable[0][1], 256 % 251);
  EXPECT_EQ(state_.colorTable[255][2], 767 % 251);
  // Seven records bring 784 bytes and the table takes 768. Component 3 marks a full table, and
  // bytes after that are no error.
  EXPECT_EQ(state_.colorComponent, 3); // the last 16 bytes were ignored
  eant_7xColorSchemeTo8(nullptr, &record, &err);
  EXPECT_TRUE(Reported(err, "eant_7xColorSchemeTo8", 1, "Invalid input 7.x annotation info"));
  eant_7xColorSchemeTo8(&state_, nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_7xColorSchemeTo8", 2, "Invalid input 7.x color scheme record"));

  // A cursor outside the table is refused and nothing of the state changes.
  const struct {
    int32_t index, component;
  } cursors[] = {{256, 0}, {-1, 0}, {0, -1}, {5, -2}};
  // Valid indexes are 0 to 255, and a negative component is refused as well. The whole state is
  // compared, so the cursor has to be checked before the first byte is stored.
  for (const auto &c : cursors) {
    SCOPED_TRACE(std::to_string(c.index) + ", " + std::to_string(c.component));
    Eant_7xAntFileInfo before{};
    before.colorIndex = c.index;
    before.colorComponent = c.component;
    for (int32_t i = 0; i < 256; ++i) before.colorTable[i][0] = before.colorTable[i][1] = before.colorTable[i][2] = i;
    Eant_7xAntFileInfo state = before;
    eant_7xColorSchemeTo8(&state, &record, &err);
    EXPECT_TRUE(Reported(err, "eant_7xColorSchemeTo8", 1, "Invalid input 7.x annotation info")) << Chain(err);
    EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);
  }
}

TEST_F(Eant7xStyleTest, ColoursComeFromTheTableOrTheValues) {
  Eant_AnnotationInfo *info = Info();
  state_.colorTable[4][0] = 10;
  state_.colorTable[4][1] = 20;
  state_.colorTable[4][2] = 30;
  ErrorSlot err;
  // With the indexed implane the first value picks a row of the colour table, here row 4 with 10,
  // 20, 30. With the direct one the three values are themselves red, green and blue.
  const int16_t indexed[3] = {4, 0, 0}, direct[3] = {1, 2, 3};
  // Returns the number of the colour in the info's style library, or -1 on failure, so the result
  // has to be looked up there.
  const int32_t a = eant_7xColorTo8(&state_, info, indexed, EANT_7X_IMPLANE_INDEXED, &err);
  ASSERT_GE(a, 0) << Chain(err);
  Eant_Color *color = eant_ColorLookupInLibrary(info->styleLib, a, &err);
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(color->red, 10);
  EXPECT_EQ(color->blue, 30);
  EXPECT_EQ(color->mask & EANT_COLOR_RED, EANT_COLOR_RED);
  const int32_t b = eant_7xColorTo8(&state_, info, direct, EANT_7X_IMPLANE_DIRECT, &err);
  ASSERT_GE(b, 0);
  EXPECT_EQ(eant_ColorLookupInLibrary(info->styleLib, b, &err)->green, 2);

  struct Case {
    int16_t values[3];
    int32_t implane, code;
    const char *message;
  } cases[] = {{{4, 0, 0}, 5, 4, "Invalid implane value 5"},
               {{300, 0, 0}, EANT_7X_IMPLANE_INDEXED, 8, "Invalid color index 300"},
               {{-1, 0, 0}, EANT_7X_IMPLANE_INDEXED, 8, "Invalid color index -1"}};
  for (const Case &c : cases) {
    EXPECT_EQ(eant_7xColorTo8(&state_, info, c.values, c.implane, &err), -1);
    EXPECT_TRUE(Reported(err, "eant_7xColorTo8", c.code, c.message));
  }
  EXPECT_EQ(eant_7xColorTo8(nullptr, info, direct, 7, &err), -1);
  EXPECT_TRUE(Reported(err, "eant_7xColorTo8", 1, "Invalid input 7x ANT file info"));
  EXPECT_EQ(eant_7xColorTo8(&state_, info, nullptr, 7, &err), -1);
  EXPECT_TRUE(Reported(err, "eant_7xColorTo8", 3, "Invalid input 7x color"));
}

// The element data of a line or text element record, as the converters take it.
struct ElementData {
  LegacyRecord record{};
  // The converters get a pointer past the record's header, while Put counts offsets from the start
  // of the record; keeping the whole record lets both use the same constants. The pointer is valid
  // as long as the struct lives.
  const unsigned char *Data() const { return record.data() + EANT_7X_DATA_OFFSET; }
};

TEST_F(Eant7xStyleTest, ElementStylesTakeTheLibraryStyleAsBaseAndTheElementColours) {
  Eant_AnnotationInfo *info = Info();
  LegacyStyleLib lib = TwoTextThreeLine();
  lib.Write(Path("lib.sty"));
  // Ends up as the coordinate system in the units of the converted line style, checked below.
  state_.lineUnits = 2;
  ErrorSlot err;
  // Given a library, the reader adds to it instead of making a new one, so the numbers in the
  // tables are valid in the library that the converters search.
  ASSERT_NE(eant_7xAntStyleLibTo8(Path("lib.sty").c_str(), &state_, info->styleLib, &err), nullptr) << Chain(err);
  // A base line style of three lines: every line takes the foreground.
  Eant_LineStyle *three = eant_LineStyleCreate(nullptr);
  eant_LineCompositionCreate(3, &three->overLines, nullptr);
  three->mask |= EANT_LINE_OVERLINES;
  const int32_t threeNumber = eant_LineStyleAddToLibrary(three, info->styleLib, 0, nullptr);
  // Makes a new table of four entries and drops the numbers read from the file, so the entries
  // needed are set by hand. Element style numbers count from 1: style 2 uses entry 1 ("double")
  // and style 4 uses entry 3 (the style with three lines).
  eant_StyleNumArrayCreate(&state_.lineStyleLookUp, 4, nullptr);
  state_.lineStyleLookUp.data[1] = eant_LineStyleLookupInLibraryByName(info->styleLib, "double", nullptr);
  state_.lineStyleLookUp.data[3] = threeNumber;

  ElementData line;
  Put<int16_t>(line.record, EANT_7X_VALBUF, 1);
  Put<int16_t>(line.record, EANT_7X_VALBUF + 2, 2);
  Put<int16_t>(line.record, EANT_7X_VALBUF + 4, 3);
  // The background differs from the foreground in red, 9 against 1, which is enough to tell below
  // which colour a line received.
  Put<int16_t>(line.record, EANT_7X_LINE_BG, 9);
  Put<int16_t>(line.record, EANT_7X_LINE_STYLENUM, 2);
  const int32_t twin = eant_7xLineStyleTo8(&state_, info, info->styleLib, EANT_7X_IMPLANE_DIRECT, line.Data(), &err);
  ASSERT_GE(twin, 0) << Chain(err);
  Eant_LineStyle *style = eant_LineStyleLookupInLibrary(info->styleLib, twin, &err);
  ASSERT_EQ(style->overLines.count, 2);
  EXPECT_EQ(style->overLines.data[0].width, 3.0);
  // Of two lines the first and wider one takes the background and the second, narrower one the
  // foreground, giving a cased line.
  EXPECT_EQ(eant_ColorLookupInLibrary(info->styleLib, style->overLines.data[0].color, nullptr)->red, 9);
  EXPECT_EQ(eant_ColorLookupInLibrary(info->styleLib, style->overLines.data[1].color, nullptr)->red, 1);
  ASSERT_NE(style->baseStyle, nullptr);
  EXPECT_STREQ(style->baseStyle->name.data, "double");
  EXPECT_EQ(style->styleUnits->coordSys, 2);

  Put<int16_t>(line.record, EANT_7X_LINE_STYLENUM, 4);
  const int32_t all = eant_7xLineStyleTo8(&state_, info, info->styleLib, EANT_7X_IMPLANE_DIRECT, line.Data(), &err);
  ASSERT_GE(all, 0) << Chain(err);
  style = eant_LineStyleLookupInLibrary(info->styleLib, all, &err);
  ASSERT_EQ(style->overLines.count, 3);
  for (int32_t k = 0; k < 3; ++k)
    EXPECT_EQ(eant_ColorLookupInLibrary(info->styleLib, style->overLines.data[k].color, nullptr)->red, 1);

  // Style numbers start at 1, so 0 has no entry. The line converter refuses it, while the fill
  // converter below accepts it.
  Put<int16_t>(line.record, EANT_7X_LINE_STYLENUM, 0);
  EXPECT_EQ(eant_7xLineStyleTo8(&state_, info, info->styleLib, EANT_7X_IMPLANE_DIRECT, line.Data(), &err), -1);
  EXPECT_TRUE(Reported(err, "eant_7xLineStyleTo8", 5, "Invalid lineStyleLookUp table"));
  // Not filled: the outline falls back to line style 0.
  const int32_t hollow = eant_7xFillStyleTo8(&state_, info, EANT_7X_IMPLANE_DIRECT, 0, line.Data(), &err);
  ASSERT_GE(hollow, 0) << Chain(err);
  Eant_FillStyle *fill = eant_FillStyleLookupInLibrary(info->styleLib, hollow, &err);
  EXPECT_EQ(fill->fill, 0);
  EXPECT_EQ(fill->trace, 1);
  EXPECT_EQ(fill->traceStyle, 0);
  // A filled element is not traced: traceStyle is -1 and the pattern carries the foreground
  // colour, whose blue is 3.
  const int32_t solid = eant_7xFillStyleTo8(&state_, info, EANT_7X_IMPLANE_DIRECT, 1, line.Data(), &err);
  fill = eant_FillStyleLookupInLibrary(info->styleLib, solid, &err);
  EXPECT_EQ(fill->fill, 1);
  EXPECT_EQ(fill->trace, 0);
  EXPECT_EQ(fill->traceStyle, -1);
  ASSERT_NE(fill->pattern, nullptr);
  EXPECT_EQ(eant_ColorLookupInLibrary(info->styleLib, fill->pattern->color, nullptr)->blue, 3);

  // Text: outline and shadow from the base, underline from the element.
  ElementData text;
  Put<int16_t>(text.record, EANT_7X_VALBUF, 5);
  Put<int16_t>(text.record, EANT_7X_BG_VALUES, 6);
  // Style 2 is "Title", the one with an outline of 1.5 and a shadow, so the parts taken from the
  // base style have something to show.
  Put<int16_t>(text.record, EANT_7X_TX_STYLENUM, 2);
  Put<float>(text.record, EANT_7X_UNDER_WIDTH, 0.5f);
  const int32_t number = eant_7xTextStyleTo8(&state_, info, info->styleLib, EANT_7X_IMPLANE_DIRECT, text.Data(), &err);
  ASSERT_GE(number, 0) << Chain(err);
  Eant_TextStyle *made = eant_TextStyleLookupInLibrary(info->styleLib, number, &err);
  EXPECT_STREQ(made->baseStyle->name.data, "Title");
  // The library style has no underline; the element's width of 0.5 switches it on and becomes the
  // width of a line style made for it.
  EXPECT_EQ(made->underline, 1);
  ASSERT_GE(made->underlineStyle, 0);
  EXPECT_EQ(eant_LineStyleLookupInLibrary(info->styleLib, made->underlineStyle, nullptr)->overLines.data[0].width, 0.5);
  ASSERT_GE(made->textShadow.style, 0);
  Eant_FillStyle *shadow = eant_FillStyleLookupInLibrary(info->styleLib, made->textShadow.style, nullptr);
  // Shadow and outline both take the background colour, red 6, and not the foreground 5.
  EXPECT_EQ(eant_ColorLookupInLibrary(info->styleLib, shadow->pattern->color, nullptr)->red, 6);
  Eant_FillStyle *characters = eant_FillStyleLookupInLibrary(info->styleLib, made->fillStyle, nullptr);
  EXPECT_EQ(characters->trace, 1);
  Eant_LineStyle *outline = eant_LineStyleLookupInLibrary(info->styleLib, characters->traceStyle, nullptr);
  EXPECT_FLOAT_EQ(outline->overLines.data[0].width, 1.5f);
  EXPECT_EQ(eant_ColorLookupInLibrary(info->styleLib, outline->overLines.data[0].color, nullptr)->red, 6);

  // The text table has two entries, so 3 is the first number past its end.
  Put<int16_t>(text.record, EANT_7X_TX_STYLENUM, 3);
  EXPECT_EQ(eant_7xTextStyleTo8(&state_, info, info->styleLib, EANT_7X_IMPLANE_DIRECT, text.Data(), &err), -1);
  EXPECT_TRUE(Reported(err, "eant_7xTextStyleTo8", 5, "Invalid textStyleLookUp table"));

  // A table that counts entries it has no array for is no table (as the table copy holds).
  Put<int16_t>(line.record, EANT_7X_LINE_STYLENUM, 1);
  Put<int16_t>(text.record, EANT_7X_TX_STYLENUM, 1);
  // The arrays are kept aside and put back at the end, as TearDown frees them through state_ and
  // they would leak otherwise.
  int32_t *lines = std::exchange(state_.lineStyleLookUp.data, nullptr);
  int32_t *texts = std::exchange(state_.textStyleLookUp.data, nullptr);
  EXPECT_EQ(eant_7xLineStyleTo8(&state_, info, info->styleLib, EANT_7X_IMPLANE_DIRECT, line.Data(), &err), -1);
  EXPECT_TRUE(Reported(err, "eant_7xLineStyleTo8", 5, "Invalid lineStyleLookUp table"));
  EXPECT_EQ(eant_7xTextStyleTo8(&state_, info, info->styleLib, EANT_7X_IMPLANE_DIRECT, text.Data(), &err), -1);
  EXPECT_TRUE(Reported(err, "eant_7xTextStyleTo8", 5, "Invalid textStyleLookUp table"));
  // An outline without its line style is traced with style 0, as for a style number out of range.
  EXPECT_GE(eant_7xFillStyleTo8(&state_, info, EANT_7X_IMPLANE_DIRECT, 0, line.Data(), &err), 0) << Chain(err);
  state_.lineStyleLookUp.data = lines;
  state_.textStyleLookUp.data = texts;
}

// What the conversion relies on of the style library: numbers out of range and deleted styles are
// refused (the package numbers these checks 3 and 4), and keywords mark the fields they set.
TEST_F(Eant7xStyleTest, LookupsByNumberRefuseOutOfRangeAndDeletedStyles) {
  Eant_AnnotationInfo *info = Info();
  ErrorSlot err;
  EXPECT_EQ(eant_LineStyleLookupInLibrary(info->styleLib, 99, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eant_LineStyleLookupInLibrary", 3, "Requested line style number is out of range"));
  // The keyword list ends at EANT_KEY_END. Setting an overline must also set the matching mask
  // bit, which is checked next.
  Eant_LineStyle *style = eant_LineStyleSetValues(toolkit_, info->styleLib, nullptr, &err, EANT_KEY_STYLENAME, "gone",
                                                  EANT_KEY_OVERLINE, 0, 2.0, 0, EANT_KEY_END);
  ASSERT_NE(style, nullptr) << Chain(err);
  EXPECT_EQ(style->mask & EANT_LINE_OVERLINES, EANT_LINE_OVERLINES);
  const int32_t number = eant_LineStyleAddToLibrary(style, info->styleLib, 0, &err);
  // Deleting keeps the number occupied: the lookup then reports a deleted style (4) and not a
  // number out of range (3).
  eant_LineStyleDeleteFromLibrary(number, info->styleLib, &err);
  EXPECT_EQ(eant_LineStyleLookupInLibrary(info->styleLib, number, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eant_LineStyleLookupInLibrary", 4, "LineStyle has been deleted"));
}

} // namespace
