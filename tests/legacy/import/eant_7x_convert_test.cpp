// The import of legacy annotation files: header and map information, projection, elements and
// their geometry, the tree walk with its cancel, damaged trees, the external style library and the
// symbol file, and the layer written and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>

#include "eant_7x.h"
#include "eant_7x_testing.h"
#include "eant_info.h"
#include "eant_layer.h"
#include "eant_shape.h"
#include "eant_style.h"
#include "eant_symbol.h"
#include "eant_text.h"
#include "eant_vertex.h"
#include "egda_points.h"
#include "emet.h"
#include "emsc.h"
#include "taviron_testing.h"

using namespace taviron::testing;

namespace {

// Shared ground for the import tests. A test builds a legacy file in memory with Base, appends
// records with Sibling, then calls Import, which writes the file to disk and converts it. Two
// fields carry state between those calls: last_, the record that the next Sibling is linked
// behind, and info_, the latest import result, which the fixture owns.
class Eant7xImportTest : public LegacyAnnotationTest {
protected:
  void TearDown() override {
    // The result was made with toolkit_, which belongs to the base fixture, so it is released
    // before the base tears down.
    eant_AnnotationInfoFree(&info_);
    LegacyAnnotationTest::TearDown();
  }
  // A file whose header has map type mapType and the style library of two text and three line
  // styles.
  LegacyFile Base(int16_t mapType = 0) {
    // Record 1 is the header. The style library record becomes its son, and whatever Sibling adds
    // later follows that record, so the import meets the styles before any element that refers to
    // them by number.
    LegacyFile file;
    Put<int16_t>(file.At(1), EANT_7X_MAP_TYPE, mapType);
    // The six numbers are y shift, y per x, y per y, x shift, x per x and x per y, so y' = m0 +
    // m1*x + m2*y and x' = m3 + m4*x + m5*y. This one is the identity. The corners below are four
    // x, y pairs.
    file.Matrix(1, {0, 0, 1, 0, 1, 0});
    file.Corners(1, {0, 0, 0, 100, 100, 100, 100, 0});
    file.Description(1, "legacy map~");
    LegacyStyleLib lib;
    lib.texts.push_back({"Label", "", "sanserif", 0, 0, 1, 1, 0, 0, 0});
    lib.lines.push_back({"thin", "", 1, {1, 0}, 1, 0, 0, 0});
    lib.lines.push_back({"double", "", 2, {1, 3}, 4, 2, 1, 2});
    lib.Write(Path("lib.sty"));
    const int32_t styles = file.Add(EANT_7X_STYLE_LIBRARY_RECORD);
    // The name has no folder, so the import looks for the library from the current folder. It is
    // found as long as that is the folder Path points into.
    PutText(file.At(styles), EANT_7X_STYNAMEAREA, "lib.sty");
    Put<int16_t>(file.At(styles), EANT_7X_LINE_UNITS, 2);
    file.Son(1, styles);
    // Every Base call starts the sibling chain again. When a test builds two files, the first must
    // be complete before Base is called for the second, or Sibling would link records by the wrong
    // file's numbers.
    last_ = styles;
    return file;
  }
  // Adds a record as the next sibling of the last one.
  int32_t Sibling(LegacyFile &file, int32_t type, int32_t implane = EANT_7X_IMPLANE_DIRECT) {
    const int32_t n = file.Add(type, implane);
    // The old last record has to point at the new one before last_ moves on; the other way round
    // the record would be linked to itself.
    file.Next(last_, n);
    last_ = n;
    // Line style 1 goes into each record added here, whatever its type. Records made with file.Add
    // directly do not get it, so a test that needs a style there sets the number itself.
    Put<int16_t>(file.At(n), EANT_7X_LINE_STYLENUM, 1);
    return n;
  }
  // Writes the file and converts it, replacing the previous result. The returned pointer is info_
  // itself: the caller must not free it, and it is dead after the next Import. Since the file is
  // written anew each time, a test can change a record and import again.
  Eant_AnnotationInfo *Import(LegacyFile &file, ErrorSlot &err, const char *styles = nullptr,
                              const char *symbolFile = nullptr, const char *symbols = nullptr) {
    file.Write(Path("a.ovr"));
    eant_AnnotationInfoFree(&info_);
    // The argument order changes here: Import takes the style library first because most tests
    // that need an output need that one, while the converter takes symbol file, symbol library and
    // then style library.
    info_ = eant_7xAntFileTo8(toolkit_, Path("a.ovr").c_str(), symbolFile, symbols, styles, &err);
    return info_;
  }
  // Counts along next alone, so children of a group are left out and a null list gives 0.
  static int32_t Count(const Eant_Element *element) {
    int32_t n = 0;
    for (; element; element = element->next) ++n;
    return n;
  }

  // The latest import result, or null after a refused import. A test that hands it to another
  // owner must clear it, or TearDown frees it a second time.
  Eant_AnnotationInfo *info_ = nullptr;
  // Number of the record that Sibling links the next one behind. Right after Base it is the style
  // library record, which some tests use to change that record.
  int32_t last_ = 1;
};

// With map type 0 there is no mapInfo, and each y coming out of the file changes sign: points,
// bounding box and the shift of the transform alike. A y left unturned in one of them would put
// the element apart from its own box.
TEST_F(Eant7xImportTest, WithoutMapInformationUnitsAreOtherAndYIsNegated) {
  LegacyFile file = Base(0);
  const int32_t line = Sibling(file, EANT_VECTORS);
  // The chain holds a point count, one more value, the x, y pairs and a closing 0. Here that is 2
  // points, (1, 1) and (3, 4), so the second point is expected at (3, -4).
  file.Son(line, file.FloatChain({2, 0, 1, 1, 3, 4, 0}));
  file.Matrix(line, {5, 0, 1, 2, 1, 0});
  file.Corners(line, {1, 1, 1, 4, 3, 4, 3, 1});
  // A description ends at the first "~", so "road~x" gives "road". In the text of a text element
  // the same character breaks the line instead.
  file.Description(line, "road~x");
  ErrorSlot err;
  ASSERT_NE(Import(file, err), nullptr) << Chain(err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(info_->mapInfo, nullptr);
  EXPECT_EQ(info_->modified, 1);
  ASSERT_NE(info_->antHead, nullptr);
  EXPECT_STREQ(info_->antHead->description.data, "legacy map");
  Eant_Element *element = info_->elements;
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(Count(element), 1);
  EXPECT_EQ(element->elmType, EANT_POLYLINE);
  EXPECT_STREQ(element->description.data, "road");
  EXPECT_STREQ(element->scaleUnits->units.data, "other");
  EXPECT_STREQ(element->positionUnits->units.data, "other");
  EXPECT_EQ(element->scaleUnits->coordSys, 3);
  auto *polyline = static_cast<Eant_Polyline *>(element->info);
  ASSERT_EQ(polyline->coords->coords->count, 1);
  const taviron::lower::PointView points(*polyline->coords->coords->parts[0]);
  ASSERT_EQ(points.n, 2);
  EXPECT_EQ(points.X(1), 3.0);
  EXPECT_EQ(points.Y(1), -4.0);
  // The second corner is (1, 4), which turns over to y = -4.
  EXPECT_EQ(taviron::lower::PointView(*element->bBox).Y(1), -4.0);
  const taviron::lower::PointView constants(*element->xformMatrix->constants);
  // The matrix shifts x by 2 (its fourth number) and y by 5 (its first). The constants come out x
  // first, with y negated: 2 and -5.
  EXPECT_EQ(constants.At(0, 0), 2.0);
  EXPECT_EQ(constants.At(1, 0), -5.0);
  EXPECT_GT(polyline->lineStyle, 0);
}

TEST_F(Eant7xImportTest, MapTypesGiveTheProjectionAndItsUnits) {
  struct Case {
    int16_t mapType;
    const char *projection, *units;
  } cases[] = {{2, "State Plane", "feet"}, {100, "Geographic (Lat/Lon)", "dd"}, {99, "Other", "other"}, {1, "UTM", "meters"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.projection);
    LegacyFile file = Base(c.mapType);
    const int32_t line = Sibling(file, EANT_VECTORS);
    file.Son(line, file.FloatChain({1, 0, 1, 1, 0}));
    ErrorSlot err;
    ASSERT_NE(Import(file, err), nullptr) << Chain(err);
    ASSERT_NE(info_->mapInfo, nullptr);
    EXPECT_STREQ(info_->mapInfo->proName.data, c.projection);
    EXPECT_STREQ(info_->mapInfo->units.data, c.units);
    EXPECT_STREQ(info_->elements->scaleUnits->units.data, c.units);
    // Once there is map information y keeps its sign: the single point (1, 1) stays at y = 1,
    // whereas map type 0 would give -1.
    EXPECT_EQ(taviron::lower::PointView(*static_cast<Eant_Polyline *>(info_->elements->info)->coords->coords->parts[0]).Y(0), 1.0);
  }
  // A map type that is not known stops the whole import. The outer report comes from the file
  // conversion and the cause lies deeper in the chain, so the two are checked separately.
  LegacyFile file = Base(50);
  ErrorSlot err;
  EXPECT_EQ(Import(file, err), nullptr);
  EXPECT_TRUE(Reported(err, "eant_7xAntFileTo8", 11, "Error returned from eant_7xAntDataTo8")) << Chain(err);
  EXPECT_NE(Chain(err).find("eant_7xAntElementTo8 #7: Invalid map type"), std::string::npos);
}

TEST_F(Eant7xImportTest, TheProjectionRecordSetsParametersOnlyWithAZoneAndSpheroid) {
  // Both rounds carry zone 32 and differ in the spheroid alone, so a spheroid of 0 is enough to
  // leave the parameters unset.
  for (int16_t spheroid : {0, 8}) {
    SCOPED_TRACE(spheroid);
    LegacyFile file = Base(1);
    const int32_t projection = Sibling(file, EANT_7X_PROJECTION_RECORD);
    Put<int16_t>(file.At(projection), EANT_7X_MAP_ZONE, 32);
    Put<int16_t>(file.At(projection), EANT_7X_MAP_SPHER, spheroid);
    ErrorSlot err;
    ASSERT_NE(Import(file, err), nullptr) << Chain(err);
    if (spheroid == 0) {
      EXPECT_EQ(info_->proParameters, nullptr);
    } else {
      ASSERT_NE(info_->proParameters, nullptr);
      EXPECT_EQ(info_->proParameters->proNumber, 1);
      EXPECT_EQ(info_->proParameters->proZone, 32);
      EXPECT_EQ(info_->proParameters->proParams.count, 15);
      // The spheroid number 8 from the record is stored as the first of the 15 projection
      // parameters.
      EXPECT_EQ(info_->proParameters->proParams.data[0], 8.0);
    }
  }
}

TEST_F(Eant7xImportTest, CirclesAndTextsTakeTheirShapeFromTheMatrix) {
  LegacyFile file = Base(1);
  const int32_t circle = Sibling(file, EANT_FILLED_CIRCLE);
  // Shift y by 20 and x by 10, with scale 5 on both axes. The corners below are those of a circle
  // of radius 1 around the origin, so the result is centre (10, 20) and both half axes 5.
  file.Matrix(circle, {20, 0, 5, 10, 5, 0});
  file.Corners(circle, {-1, -1, -1, 1, 1, 1, 1, -1});
  const int32_t text = Sibling(file, EANT_TEXT);
  // A quarter turn with scale 2: y' = 3 + 2x and x' = 4 - 2y. The unit x vector becomes (0, 2),
  // which gives the angle pi/2 and the length 2, and the origin lands on (4, 3).
  file.Matrix(text, {3, 2, 0, 4, 0, -2});
  file.Son(text, file.TextChain("two~lines"));
  Put<int16_t>(file.At(text), EANT_7X_TX_STYLENUM, 1);
  ErrorSlot err;
  ASSERT_NE(Import(file, err), nullptr) << Chain(err);
  Eant_Element *element = info_->elements;
  ASSERT_EQ(Count(element), 2);
  ASSERT_EQ(element->elmType, EANT_ELLIPSE);
  auto *ellipse = static_cast<Eant_Ellipse *>(element->info);
  EXPECT_DOUBLE_EQ(ellipse->semiMajorAxis, 5.0);
  EXPECT_DOUBLE_EQ(ellipse->semiMinorAxis, 5.0);
  EXPECT_DOUBLE_EQ(ellipse->orientation, 0.0);
  EXPECT_EQ(ellipse->center->x, 10.0);
  EXPECT_EQ(ellipse->center->y, 20.0);
  // The placement now lives in the centre and the axes, so the element's own transform must be the
  // identity. If it kept the matrix, the circle would be shifted and scaled twice.
  const taviron::lower::PointView linear(*element->xformMatrix->coefficients);
  EXPECT_EQ(linear.At(0, 0), 1.0);
  EXPECT_EQ(linear.At(0, 1), 0.0);
  EXPECT_EQ(taviron::lower::PointView(*element->xformMatrix->constants).At(0, 0), 0.0);
  // The third corner is (1, 1), placed at x = 10 + 5 * 1 = 15.
  EXPECT_EQ(taviron::lower::PointView(*element->bBox).X(2), 15.0);

  element = element->next;
  ASSERT_EQ(element->elmType, EANT_TEXT);
  auto *t = static_cast<Eant_Text *>(element->info);
  EXPECT_DOUBLE_EQ(t->orientation, std::numbers::pi / 2);
  EXPECT_DOUBLE_EQ(t->scale, 2.0);
  EXPECT_EQ(t->origin->x, 4.0);
  EXPECT_EQ(t->origin->y, 3.0);
  EXPECT_NE(t->alignment, nullptr);
  // The "~" of the legacy text arrives as a carriage return.
  EXPECT_EQ(std::u16string(t->text->string.data), u"two\rlines");
  EXPECT_GT(t->textStyle, 0);
}

// The shape converters take the element's placement from the matrix and leave the matrix the
// identity, so that the element's transform does not place it a second time; the corners are
// mapped through it when given, and may be left out.
TEST_F(Eant7xImportTest, ShapeConvertersResetTheMatrixWithOrWithoutCorners) {
  ErrorSlot err;
  Eant_AnnotationInfo *info = eant_AnnotationInfoCreate(toolkit_, &err);
  ASSERT_NE(info, nullptr) << Chain(err);
  // Both converters share one signature, which lets a single loop cover them. The table pairs each
  // with the function that creates its kind of element, because the converter fills in the shape
  // behind element->info.
  const struct {
    const char *what;
    Eant_Element *(*create)(Eant_AnnotationInfo *, Eerr_ErrorReport **);
    void (*convert)(Eant_AnnotationInfo *, Eant_Element *, float *, float *, Eerr_ErrorReport **);
  } shapes[] = {{"ellipse", eant_EllipseElementCreate, eant_7xXFormMatrixToEllipse},
                {"text", eant_TextElementCreate, eant_7xXFormMatrixToText}};
  for (const auto &shape : shapes) {
    for (const bool withCorners : {true, false}) {
      SCOPED_TRACE(std::string(shape.what) + (withCorners ? " with corners" : " without corners"));
      Eant_Element *element = shape.create(info, &err);
      ASSERT_NE(element, nullptr) << Chain(err);
      // Matrix and corners are declared inside the loop because the converter writes to both. Kept
      // across rounds, the second conversion would start from the identity left by the first and
      // find nothing to place.
      float matrix[6] = {3, 0, 2, 4, 2, 0}; // placed at (4, 3), scaled by 2
      float corners[8] = {-1, -1, -1, 1, 1, 1, 1, -1};
      shape.convert(info, element, matrix, withCorners ? corners : nullptr, &err);
      EXPECT_FALSE(err) << Chain(err);
      const float identity[6] = {0, 0, 1, 0, 1, 0};
      for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(matrix[i], identity[i]) << "m" << i;
      // The converter pointer tells which type element->info has; a cast to the wrong one would
      // read another structure's fields.
      if (shape.convert == eant_7xXFormMatrixToEllipse) {
        const auto *ellipse = static_cast<const Eant_Ellipse *>(element->info);
        EXPECT_DOUBLE_EQ(ellipse->semiMajorAxis, 2.0);
        ASSERT_NE(ellipse->center, nullptr);
        EXPECT_EQ(ellipse->center->x, 4.0);
        EXPECT_EQ(ellipse->center->y, -3.0); // no map information: y turned over
      } else {
        const auto *text = static_cast<const Eant_Text *>(element->info);
        EXPECT_DOUBLE_EQ(text->scale, 2.0);
        ASSERT_NE(text->origin, nullptr);
        EXPECT_EQ(text->origin->x, 4.0);
        EXPECT_EQ(text->origin->y, -3.0);
      }
      if (withCorners) {
        EXPECT_EQ(corners[4], 6.0f); // x of (1, 1) and of (1, -1), placed
      }
      eant_ElementListFree(&element); // through its type: the element alone
    }
  }
  eant_AnnotationInfoFree(&info);
}

// A style library record read without a base library (the caller gave none) fills the file's
// style tables and line units; the library read for it is the call's own and is not kept.
TEST_F(Eant7xImportTest, AStyleLibraryRecordWithoutABaseLibraryKeepsNothing) {
  LegacyFile file = Base(1);
  // Base wrote 2 into this field. A different value shows that the line units in the open file's
  // state come from the record.
  Put<int16_t>(file.At(last_), EANT_7X_LINE_UNITS, 3);
  file.Write(Path("a.ovr"));
  ErrorSlot err;
  Eant_7xAntFileInfo *state = eant_7xAntFileOpen(Path("a.ovr").c_str(), "rb", &err);
  ASSERT_NE(state, nullptr) << Chain(err);
  Eant_AnnotationInfo *info = eant_AnnotationInfoCreate(toolkit_, &err);
  ASSERT_NE(info, nullptr) << Chain(err);
  Eant_7xAntElement *record = eant_7xAntElementRead(state, last_, nullptr, &err);
  ASSERT_NE(record, nullptr) << Chain(err);
  // A style library record yields no element, so null is the right answer here and not a failure.
  // The error slot is what tells the two apart.
  EXPECT_EQ(eant_7xAntElementTo8(state, info, record, nullptr, &err), nullptr);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(state->lineUnits, 3);
  // The counts match what Base put in lib.sty: two line styles and one text style.
  EXPECT_EQ(state->lineStyleLookUp.count, 2);
  EXPECT_EQ(state->textStyleLookUp.count, 1);
  eant_7xAntElementFree(&record);
  eant_AnnotationInfoFree(&info);
  eant_7xAntFileClose(state, &err);
  // The heap comparison makes sense after the record, the annotation and the file have all been
  // released; a style library still held by the conversion would show up here.
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(Eant7xImportTest, RecordsWithoutAConversionFailTheImport) {
  struct Case {
    int32_t type, code;
  } cases[] = {{EANT_ARC, 45}, {EANT_PATTERN_POLYGON, 39}, {EANT_LINE_GRID, 51}, {EANT_7X_TEXT_DATA_RECORD, 28}, {31000, 52}};
  // Each type has its own error number, so matching the number shows that the record was refused
  // for its type and not by some earlier failure. The last case is a bare number instead of a
  // named type.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    LegacyFile file = Base(1);
    Sibling(file, c.type);
    ErrorSlot err;
    EXPECT_EQ(Import(file, err), nullptr);
    EXPECT_NE(Chain(err).find("eant_7xAntElementTo8 #" + std::to_string(c.code) + ":"), std::string::npos) << Chain(err);
  }
  EXPECT_TRUE(HeapAsAtStart());
}

// The file names its style library inside the current folder: a name leading out of it is
// refused, and nothing is read through it.
TEST_F(Eant7xImportTest, AStyleLibraryNamedOutsideTheCurrentFolderIsRefused) {
  std::filesystem::create_directories(Path("maps"));
  // The three names lead out by a plain step up, by a step up hidden behind a folder, and by a
  // full path. Base has written lib.sty where they point, so a refusal cannot be explained by a
  // missing file.
  for (const std::string &name : {std::string("../lib.sty"), std::string("x/../../lib.sty"), Path("lib.sty")}) {
    SCOPED_TRACE(name);
    LegacyFile file = Base(1);
    PutText(file.At(last_), EANT_7X_STYNAMEAREA, name.c_str());
    const std::filesystem::path before = std::filesystem::current_path();
    // The current folder belongs to the whole process. It is changed around the import alone and
    // put back before the checks, so that later tests find their files.
    std::filesystem::current_path(Path("maps"));
    ErrorSlot err;
    Eant_AnnotationInfo *made = Import(file, err);
    std::filesystem::current_path(before);
    EXPECT_EQ(made, nullptr);
    std::string read = name; // the import reads the name in lower case
    for (char &c : read) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(Chain(err).find("eant_7xAntElementTo8 #60: The style library " + read), std::string::npos) << Chain(err);
  }
}

// Trees that turn back on themselves or run very long end with a report or a result.
TEST_F(Eant7xImportTest, DamagedTreesEndWithAReport) {
  {
    LegacyFile file = Base(1);
    const int32_t first = Sibling(file, EANT_FILLED_CIRCLE);
    const int32_t second = Sibling(file, EANT_FILLED_CIRCLE);
    file.Next(second, first); // back to an earlier sibling
    ErrorSlot err;
    EXPECT_EQ(Import(file, err), nullptr);
    EXPECT_NE(Chain(err).find("Invalid record pointer " + std::to_string(first)), std::string::npos) << Chain(err);
  }
  {
    LegacyFile file = Base(1);
    const int32_t symbol = Sibling(file, EANT_SYMBOL);
    // With the symbol as its own child, a walk that trusted the pointer would descend for ever.
    // The report names the record that was reached again.
    file.Son(symbol, symbol); // its own child
    ErrorSlot err;
    EXPECT_EQ(Import(file, err), nullptr);
    EXPECT_NE(Chain(err).find("Invalid record pointer " + std::to_string(symbol)), std::string::npos) << Chain(err);
  }
  {
    // Only groups hold children: the son_ptr of a circle is not followed.
    LegacyFile file = Base(1);
    const int32_t circle = Sibling(file, EANT_FILLED_CIRCLE);
    // Made with Add and not Sibling, so the circle's son pointer is the sole way to reach the
    // text. If it were followed, the element would have a child.
    const int32_t text = file.Add(EANT_TEXT);
    file.Son(text, file.TextChain("inside"));
    file.Son(circle, text);
    ErrorSlot err;
    ASSERT_NE(Import(file, err), nullptr) << Chain(err);
    EXPECT_EQ(info_->elements->child, nullptr);
    EXPECT_EQ(Count(info_->elements), 1);
  }
  {
    // Symbols nested deeper than a walk goes.
    LegacyFile file = Base(1);
    int32_t parent = Sibling(file, EANT_SYMBOL);
    // One hundred levels lie well past the limit of 64. No record repeats, so it is the depth that
    // ends this walk and not the check for a record seen before.
    for (int32_t level = 0; level < 100; ++level) {
      const int32_t child = file.Add(EANT_SYMBOL);
      file.Son(parent, child);
      parent = child;
    }
    ErrorSlot err;
    EXPECT_EQ(Import(file, err), nullptr);
    EXPECT_NE(Chain(err).find("Symbols nested deeper than 64 levels"), std::string::npos) << Chain(err);
  }
  {
    // A chain of 100 000 records without an element: walked without recursion.
    LegacyFile file = Base(1);
    for (int32_t i = 0; i < 100000; ++i) Sibling(file, EANT_7X_COLOR_SCHEME_RECORD);
    // The end of the chain points back at the style library record. The second import below uses
    // the same records with that one pointer set to 0, so length alone is shown to do no harm.
    file.Next(last_, 2);
    ErrorSlot err;
    EXPECT_EQ(Import(file, err), nullptr);
    EXPECT_NE(Chain(err).find("Invalid record pointer 2"), std::string::npos) << Chain(err);
    file.Next(last_, 0);
    ASSERT_NE(Import(file, err), nullptr) << Chain(err);
    // An import without any element still succeeds; its element list is null.
    EXPECT_EQ(info_->elements, nullptr);
  }
  eant_AnnotationInfoFree(&info_);
  EXPECT_TRUE(HeapAsAtStart());
}

// A cancel: the elements so far and a warning, not a silent short import.
int32_t cancelAfter = 0;
// Answers 0 as many times as cancelAfter says and 1 from then on. Starting at 3, the counter goes
// 2, 1, 0 and then -1, so the fourth query is the one that cancels.
int32_t CancelQuery(void *, void *, Eerr_ErrorReport **) { return --cancelAfter < 0 ? 1 : 0; }

TEST_F(Eant7xImportTest, ACancelKeepsTheElementsSoFarAndWarns) {
  LegacyFile file = Base(1);
  const int32_t circle = Sibling(file, EANT_FILLED_CIRCLE);
  file.Matrix(circle, {0, 0, 1, 0, 1, 0});
  Sibling(file, EANT_7X_COLOR_SCHEME_RECORD);
  Sibling(file, EANT_FILLED_CIRCLE);
  Emet_MeterFuncs funcs{};
  funcs.cancelQuery = CancelQuery;
  emet_SetAltMeterFuncs(&funcs, nullptr, nullptr);
  cancelAfter = 3; // header, style library, circle: cancelled after the colour scheme
  ErrorSlot err;
  Eant_AnnotationInfo *info = Import(file, err);
  // The meter functions are global. They are taken out before the first ASSERT, which would leave
  // the test early and let the cancelling query run on into other tests.
  emet_SetAltMeterFuncs(nullptr, nullptr, nullptr);
  ASSERT_NE(info, nullptr) << Chain(err);
  EXPECT_EQ(Count(info->elements), 1);
  // Result and report are both present here. A caller that took a set error slot for failure would
  // throw away the elements already converted, so severity 1 has to be told from an error.
  ASSERT_TRUE(err);
  EXPECT_EQ(err->severity, 1);
  EXPECT_STREQ(err->message, "Operation interrupted by user");
}

TEST_F(Eant7xImportTest, SymbolsGoToTheSymbolLibraryOnlyWithAnExternalStyleLibrary) {
  // The symbol file: one symbol of two circles.
  LegacyFile symbols = Base(0);
  const int32_t group = Sibling(symbols, EANT_SYMBOL);
  symbols.Description(group, "tree");
  symbols.Corners(group, {-2, -2, -2, 2, 2, 2, 2, -2});
  // The circles are made with Add because Sibling would place them beside the group at the top
  // level. They are tied in below: a becomes the group's child and b follows a.
  const int32_t a = symbols.Add(EANT_FILLED_CIRCLE, EANT_7X_IMPLANE_DIRECT);
  symbols.Matrix(a, {0, 0, 1, 0, 1, 0});
  symbols.Corners(a, {-1, -1, -1, 1, 1, 1, 1, -1});
  const int32_t b = symbols.Add(EANT_UNFILLED_CIRCLE, EANT_7X_IMPLANE_DIRECT);
  symbols.Matrix(b, {0, 0, 2, 0, 2, 0});
  symbols.Corners(b, {-1, -1, -1, 1, 1, 1, 1, -1});
  Put<int16_t>(symbols.At(b), EANT_7X_LINE_STYLENUM, 2);
  symbols.Link(group, a, 0);
  symbols.Next(a, b);
  symbols.Write(Path("trees.ovr"));

  LegacyFile file = Base(1);
  const int32_t line = Sibling(file, EANT_VECTORS);
  file.Son(line, file.FloatChain({1, 0, 1, 1, 0}));
  ErrorSlot err;
  // Without a style library to write to, the symbol file and the symbol library name are passed
  // over: the import succeeds and trees.slb is not made.
  ASSERT_NE(Import(file, err, nullptr, Path("trees.ovr").c_str(), Path("trees.slb").c_str()), nullptr) << Chain(err);
  EXPECT_FALSE(std::filesystem::exists(Path("trees.slb")));

  ASSERT_NE(Import(file, err, Path("styles.stl").c_str(), Path("trees.ovr").c_str(), Path("trees.slb").c_str()), nullptr)
      << Chain(err);
  EXPECT_FALSE(err) << Chain(err);
  Eant_StyleLibrary *written = eant_StyleLibraryOpenAndRead(toolkit_, Path("styles.stl").c_str(), &err);
  ASSERT_NE(written, nullptr) << Chain(err);
  EXPECT_GE(eant_LineStyleLookupInLibraryByName(written, "double", &err), 0) << Chain(err);
  eant_StyleLibraryFree(&written);
  Eant_SymbolLibrary *library = eant_SymbolLibraryOpenAndRead(toolkit_, Path("trees.slb").c_str(), &err);
  ASSERT_NE(library, nullptr) << Chain(err);
  Eant_SymbolData *symbol = nullptr;
  ASSERT_TRUE(edlm_Element(library->symbolDataList, 0, &symbol, nullptr));
  ASSERT_NE(symbol, nullptr);
  // The symbol takes its name from the description of its group. The data belongs to the library,
  // so it is read before the library is freed.
  EXPECT_STREQ(symbol->symbolName.data, "tree");
  eant_SymbolLibraryFree(&library);
}

TEST_F(Eant7xImportTest, TheImportIsWrittenAsALayerAndReadBack) {
  LegacyFile file = Base(1);
  const int32_t polygon = Sibling(file, EANT_FILLED_POLYGON);
  file.Son(polygon, file.FloatChain({4, 0, 0, 0, 0, 10, 10, 10, 10, 0, 0}));
  const int32_t text = Sibling(file, EANT_TEXT);
  file.Matrix(text, {5, 0, 0, 5, 2, 0});
  file.Son(text, file.TextChain("label"));
  Put<int16_t>(file.At(text), EANT_7X_TX_STYLENUM, 1);
  ErrorSlot err;
  ASSERT_NE(Import(file, err), nullptr) << Chain(err);
  const std::string name = Path("out.ovr") + "(:Annotation)";
  // The annotation passes to the layer, and std::exchange clears info_ in the same step. Otherwise
  // TearDown would free it a second time.
  Eant_Layer *layer = eant_LayerNew(toolkit_, nullptr, name.c_str(), std::exchange(info_, nullptr), nullptr, &err);
  ASSERT_NE(layer, nullptr) << Chain(err);
  eant_LayerClose(layer, &err);
  ASSERT_FALSE(err) << Chain(err);
  // The first layer is closed without error before the file is opened again, so the elements
  // checked below come from the disk and not from the imported structure.
  layer = eant_LayerOpen(toolkit_, nullptr, name.c_str(), "rb", &err);
  ASSERT_NE(layer, nullptr) << Chain(err);
  EXPECT_EQ(Count(layer->antInfo->elements), 2);
  EXPECT_EQ(layer->antInfo->elements->elmType, EANT_POLYGON);
  EXPECT_EQ(layer->antInfo->elements->next->elmType, EANT_TEXT);
  eant_LayerFree(&layer);
}

// A legacy text holds count characters: it ends there or at an earlier zero, and "~" breaks the
// line. The texts are heap blocks of exactly count bytes, so a read past them is caught.
TEST_F(Eant7xImportTest, LegacyTextsEndAtTheirCountOrTheirZero) {
  const struct {
    const char *bytes;
    int32_t count;
    std::u16string text;
  } cases[] = {
      {"ab~c", 4, u"ab\rc"}, // no zero within the count
      {"abc", 2, u"ab"},
      {"a\0bc", 4, u"a"},
      {"abc", 0, u""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bytes);
    ErrorSlot err;
    // A count of 0 still asks for one byte, since a request for none could return null and fail
    // the check below for the wrong reason.
    auto *bytes = static_cast<char *>(emsc_HeapMalloc(std::max(c.count, 1)));
    ASSERT_NE(bytes, nullptr);
    // Copied by count and without a terminator: "ab~c" gets no zero at all, and the bytes behind
    // the zero in "a\0bc" are really there to be left out.
    std::memcpy(bytes, c.bytes, static_cast<std::size_t>(c.count));
    const Eant_CharStr text{c.count, bytes};
    Eant_TextData *data = eant_CopyString2TextData(&text, &err);
    ASSERT_NE(data, nullptr) << Chain(err);
    ASSERT_NE(data->string.data, nullptr);
    EXPECT_EQ(std::u16string(data->string.data), c.text);
    eant_TextDataFree(&data);
    emsc_HeapFree(bytes);
  }
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(Eant7xImportTest, BadArgumentsAreRefused) {
  ErrorSlot err;
  EXPECT_EQ(eant_7xAntFileTo8(nullptr, "x", nullptr, nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eant_7xAntFileTo8", 1, "Invalid toolkit initialization data"));
  EXPECT_EQ(eant_7xAntFileTo8(toolkit_, nullptr, nullptr, nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eant_7xAntFileTo8", 2, "Invalid input filename"));
  EXPECT_EQ(eant_7xAntFileTo8(toolkit_, Path("none.ovr").c_str(), nullptr, nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eant_7xAntFileTo8", 10, "Error returned from eant_7xAntFileOpen"));
  // A toolkit that is present but zeroed passes the null check and is refused later, with code 3
  // instead of 1.
  Eint_InitToolkitData bare{};
  EXPECT_EQ(eant_7xAntFileTo8(&bare, "x", nullptr, nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eant_7xAntFileTo8", 3, "Annotation Package has not been initialized"));
  // The count claims 5 points but the buffer of 4 floats has room for one pair, so the count has
  // to be checked against the length before any point is read.
  float floats[] = {5, 0, 1, 1};
  Eant_AnnotationInfo info{};
  EXPECT_EQ(eant_CopyElmbuf2VectorData(&info, floats, 4, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eant_CopyElmbuf2VectorData", 5, "Invalid coordinate count 5"));
  EXPECT_TRUE(HeapAsAtStart());
}

} // namespace

// A refused import leaves no style or symbol library file of its own making behind; a library
// file that was there before stays as it was.
TEST_F(Eant7xImportTest, ARefusedImportLeavesNoLibraryFileItMade) {
  // The symbol file: one symbol of a circle.
  LegacyFile symbols = Base(0);
  const int32_t group = Sibling(symbols, EANT_SYMBOL);
  symbols.Description(group, "tree");
  symbols.Corners(group, {-2, -2, -2, 2, 2, 2, 2, -2});
  const int32_t circle = symbols.Add(EANT_FILLED_CIRCLE, EANT_7X_IMPLANE_DIRECT);
  symbols.Matrix(circle, {0, 0, 1, 0, 1, 0});
  symbols.Corners(circle, {-1, -1, -1, 1, 1, 1, 1, -1});
  symbols.Son(group, circle);
  symbols.Write(Path("trees.ovr"));
  struct Case {
    const char *what;
    bool badElement; // an arc record in the file
    const char *symbolFile;
    const char *code;
  } cases[] = {
      {"an element that cannot be converted", true, nullptr, "eant_7xAntFileTo8 #11:"},
      {"a symbol file that is not there", false, "missing.ovr", "eant_7xSymbolLibraryTo8 #7:"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Both outputs are removed first, so a file found after the import can only come from this
    // round.
    std::filesystem::remove(Path("styles.stl"));
    std::filesystem::remove(Path("trees.slb"));
    LegacyFile file = Base(0);
    if (c.badElement) Sibling(file, EANT_ARC);
    ErrorSlot err;
    // The paths are temporaries that live until the end of this statement. Storing the c_str()
    // pointer in a variable first would leave it dangling by the time of the call.
    EXPECT_EQ(Import(file, err, Path("styles.stl").c_str(), c.symbolFile ? Path(c.symbolFile).c_str() : nullptr,
                     Path("trees.slb").c_str()),
              nullptr);
    EXPECT_NE(Chain(err).find(c.code), std::string::npos) << Chain(err);
    EXPECT_FALSE(std::filesystem::exists(Path("styles.stl")));
    EXPECT_FALSE(std::filesystem::exists(Path("trees.slb")));
  }
  // A file that is not there to be imported makes no style library either.
  ErrorSlot err;
  EXPECT_EQ(eant_7xAntFileTo8(toolkit_, Path("none.ovr").c_str(), nullptr, nullptr, Path("styles.stl").c_str(), &err),
            nullptr);
  EXPECT_NE(Chain(err).find("eant_7xAntFileTo8 #10:"), std::string::npos) << Chain(err);
  EXPECT_FALSE(std::filesystem::exists(Path("styles.stl")));
  // The symbol library made alone, from a symbol file that is not there.
  const Eant_StyleNumArray empty{0, nullptr};
  // This function returns nothing, so the error slot is the one sign of failure.
  eant_7xSymbolLibraryTo8(Path("trees.slb").c_str(), toolkit_, Path("missing.ovr").c_str(), &empty, &empty, nullptr,
                          nullptr, &err);
  EXPECT_NE(Chain(err).find("eant_7xSymbolLibraryTo8 #7:"), std::string::npos) << Chain(err);
  EXPECT_FALSE(std::filesystem::exists(Path("trees.slb")));

  // Libraries that were there keep their bytes.
  LegacyFile good = Base(0);
  // A successful import makes both libraries. Their bytes are kept and compared after a refused
  // import to the same two paths, which must neither delete nor rewrite them.
  ASSERT_NE(Import(good, err, Path("styles.stl").c_str(), Path("trees.ovr").c_str(), Path("trees.slb").c_str()), nullptr)
      << Chain(err);
  const std::string styles = ReadText(Path("styles.stl")), trees = ReadText(Path("trees.slb"));
  LegacyFile bad = Base(0);
  Sibling(bad, EANT_ARC);
  EXPECT_EQ(Import(bad, err, Path("styles.stl").c_str(), Path("trees.ovr").c_str(), Path("trees.slb").c_str()), nullptr);
  EXPECT_EQ(ReadText(Path("styles.stl")), styles);
  EXPECT_EQ(ReadText(Path("trees.slb")), trees);
}
