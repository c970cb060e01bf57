// The style text file: what each construct puts into the library, numbering by opening braces,
// units and angles, references only to earlier styles, syntax errors, the search path and
// allocation failures.
#include <cmath>
#include <string>

#include "annotation_testing.h"
#include "eant_stylefile.h"

namespace {

using namespace taviron::testing;

class StyleFileTest : public FolderTest {
protected:
  void TearDown() override {
    eant_StyleLibraryFree(&library_);
    FolderTest::TearDown();
  }
  // Parses text into library_; false (the chain in err_) on failure.
  bool Parse(const std::string &text) {
    eant_StyleLibraryFree(&library_);
    library_ = eant_StyleFileParse(text.c_str(), nullptr, &err_);
    return library_ != nullptr;
  }
  Eant_Color *Color(int32_t n) { return eant_ColorLookupInLibrary(library_, n, nullptr); }
  Eant_LineStyle *Line(int32_t n) { return eant_LineStyleLookupInLibrary(library_, n, nullptr); }
  Eant_FillStyle *Fill(int32_t n) { return eant_FillStyleLookupInLibrary(library_, n, nullptr); }
  Eant_TextStyle *Text(int32_t n) { return eant_TextStyleLookupInLibrary(library_, n, nullptr); }
  static std::string NameOf(const Eant_CharStr &s) { return s.count > 0 ? s.data : ""; }
  static int32_t Count(Edlm_List *list) { return edlm_CountList(list, nullptr); }

  Eant_StyleLibrary *library_ = nullptr;
  ErrorSlot err_;
};

TEST_F(StyleFileTest, ColoursAreTruncatedAndRangeChecked) {
  ASSERT_TRUE(Parse("colors { red \"Red-ish\" { 255.9 -1 0 } \"dark blue\" \"\" { 0 0 -127.5 } }")) << Chain(err_);
  EXPECT_FALSE(err_);
  EXPECT_EQ(1, library_->modified);
  ASSERT_EQ(2, Count(library_->colors));
  EXPECT_EQ(255, Color(0)->red);
  EXPECT_EQ(-1, Color(0)->green);
  EXPECT_EQ(0, Color(0)->blue);
  EXPECT_EQ("red", NameOf(Color(0)->styleName));
  EXPECT_EQ("Red-ish", NameOf(Color(0)->description));
  EXPECT_EQ("dark blue", NameOf(Color(1)->styleName));
  EXPECT_EQ(-127, Color(1)->blue);
  EXPECT_EQ(0, Count(library_->lineStyles));

  for (const char *bad : {"colors { c \"\" { 1e20 0 0 } }", "colors { c \"\" { 0 -2147483649 0 } }",
                          "colors { c \"\" { 0 0 2147483648 } }"}) {
    EXPECT_FALSE(Parse(bad)) << bad;
    EXPECT_TRUE(Reported(err_, "eant_StyleFileParse", 2, "Error returned from elex_Parse")) << Chain(err_);
    EXPECT_TRUE(Reported(err_->next, "eant_StyleParseAction", 1)) << Chain(err_);
  }
  EXPECT_TRUE(Parse("colors { c \"\" { -2147483648.9 2147483647.9 0 } }")) << Chain(err_);
  EXPECT_EQ(INT32_MIN, Color(0)->red);
  EXPECT_EQ(INT32_MAX, Color(0)->green);
}

// Numbers follow the opening braces: an inline colour of an overlay takes the next colour number,
// and the overlaid line uses it. Dash segments and overlaid lines count from 0 in each list.
TEST_F(StyleFileTest, LineStyles) {
  ASSERT_TRUE(Parse(R"(
    colors { black "" { 0 0 0 } }
    linestyles {
      thin "Thin" { pattern { 4 2 , 1 3 } overlay { black 0.5 , { 9 8 7 } 2 } linejoin mitrejoin
                    startlineend squareend endlineend arrowend 0.25 0.5 3 unfilledarrow stickarrow }
      plain "Plain" { basedon thin linejoin roundjoin arrowend 1 2 3 }
    }
    colors { white "" { 255 255 255 } })"))
      << Chain(err_);
  ASSERT_EQ(3, Count(library_->colors));
  EXPECT_EQ(9, Color(1)->red); // the inline colour, unnamed
  EXPECT_EQ("", NameOf(Color(1)->styleName));
  EXPECT_EQ("white", NameOf(Color(2)->styleName));

  const Eant_LineStyle *thin = Line(0);
  ASSERT_EQ(2, thin->linePattern.count);
  EXPECT_EQ(4, thin->linePattern.data[0].lineMark);
  EXPECT_EQ(2, thin->linePattern.data[0].lineSpace);
  EXPECT_EQ(1, thin->linePattern.data[1].lineMark);
  EXPECT_EQ(3, thin->linePattern.data[1].lineSpace);
  ASSERT_EQ(2, thin->overLines.count);
  EXPECT_EQ(0, thin->overLines.data[0].color);
  EXPECT_EQ(0.5, thin->overLines.data[0].width);
  EXPECT_EQ(1, thin->overLines.data[1].color);
  EXPECT_EQ(2, thin->overLines.data[1].width);
  EXPECT_EQ(3, thin->lineJoin);
  EXPECT_EQ(2, thin->startLineEnd);
  EXPECT_EQ(3, thin->endLineEnd);
  ASSERT_NE(nullptr, thin->arrowEnd);
  EXPECT_EQ(0.25, thin->arrowEnd->baseAngle);
  EXPECT_EQ(0.5, thin->arrowEnd->tipAngle);
  EXPECT_EQ(3, thin->arrowEnd->length);
  EXPECT_EQ(0, thin->arrowEnd->filled);
  EXPECT_EQ(1, thin->arrowEnd->stick);

  const Eant_LineStyle *plain = Line(1);
  ASSERT_NE(nullptr, plain->baseStyle);
  EXPECT_EQ(0, plain->baseStyle->number);
  EXPECT_EQ(0, plain->baseStyle->fileNodeName.count);
  EXPECT_EQ(0, plain->lineJoin);
  EXPECT_EQ(0u, plain->mask & EANT_LINE_STARTLINEEND); // an arrow as attribute sets no end
  EXPECT_EQ(1, plain->arrowEnd->filled);
  EXPECT_EQ(0, plain->arrowEnd->stick);
}

// Lengths go into the units "paperunits" named; before them, and after "mapunits", as written.
// Angles go into radians. An inline line inside a text style leaves the text's units alone.
TEST_F(StyleFileTest, UnitsAndAngles) {
  ASSERT_TRUE(Parse(R"(
    linestyles {
      a "" { pattern { 1 inch 2 } paperunits points pattern { 1 inch 2 } overlay { { 0 0 0 } 1 inch } }
      b "" { paperunits points mapunits pattern { 1 inch 2 } }
    }
    textstyles {
      t "" { slant 30 degrees }
      u "" { slant 0.5 paperunits points underline { paperunits inches pattern { 1 points 1 } } 1 inch
             shadow { fillcolor { 0 0 0 } } -1 inch - 2 }
    })"))
      << Chain(err_);
  const Eant_LineStyle *a = Line(0);
  ASSERT_EQ(1, a->linePattern.count); // the second list starts again at 0
  EXPECT_EQ(72, a->linePattern.data[0].lineMark);
  EXPECT_EQ(2, a->linePattern.data[0].lineSpace);
  EXPECT_EQ(72, a->overLines.data[0].width);
  ASSERT_NE(nullptr, a->styleUnits);
  EXPECT_EQ(EEVG_OUTPUT, a->styleUnits->coordSys);
  EXPECT_EQ(1, Line(1)->linePattern.data[0].lineMark);
  EXPECT_EQ(EEVG_MAP, Line(1)->styleUnits->coordSys);

  EXPECT_NEAR(0.5235987756, Text(0)->textSlant, 1e-9);
  const Eant_TextStyle *u = Text(1);
  EXPECT_EQ(0.5, u->textSlant);
  EXPECT_NEAR(1.0 / 72, Line(2)->linePattern.data[0].lineMark, 1e-12); // the inline line's inches
  EXPECT_EQ(1, u->underline);
  EXPECT_EQ(72, u->underlineDist); // the text's points again
  EXPECT_EQ(2, u->underlineStyle);
  EXPECT_EQ(1, u->shadow);
  EXPECT_EQ(-72, u->textShadow.dx);
  EXPECT_EQ(-2, u->textShadow.dy);
  EXPECT_EQ(0, u->textShadow.style);

  EXPECT_FALSE(Parse("linestyles { a \"\" { paperunits points pattern { 1 furlongs 2 } } }"));
  EXPECT_TRUE(Reported(err_, "eant_StyleFileParse", 2));
  EXPECT_FALSE(Parse("textstyles { t \"\" { slant 1 inch } }"));
  EXPECT_TRUE(Reported(err_, "eant_StyleFileParse", 2));
}

// A length converted into the units of its style must remain a number: one that would become
// infinite is refused where it stands, as a number out of range is by the scanner.
TEST_F(StyleFileTest, LengthsBeyondTheRangeOfNumbersOnceConvertedAreRefused) {
  for (const char *bad : {"linestyles { a \"\" { paperunits points pattern { 1e306 miles 2 } } }",
                          "linestyles { a \"\" { paperunits points overlay { { 0 0 0 } 1e306 miles } } }",
                          "linestyles { a \"\" { paperunits points arrowend 1 1 1e306 miles } }",
                          "textstyles { t \"\" { paperunits points underline { linejoin roundjoin } 1e306 miles } }"}) {
    EXPECT_FALSE(Parse(bad)) << bad;
    ASSERT_TRUE(Reported(err_, "eant_StyleFileParse", 2, "Error returned from elex_Parse")) << bad;
    EXPECT_TRUE(Reported(err_->next, "eant_StyleParseAction", 3)) << Chain(err_);
  }
  EXPECT_TRUE(Parse("linestyles { a \"\" { paperunits points pattern { 1e300 miles 2 } } }")) << Chain(err_);
  EXPECT_TRUE(std::isfinite(Line(0)->linePattern.data[0].lineMark));
}

TEST_F(StyleFileTest, FillAndTextStyles) {
  ASSERT_TRUE(Parse(R"(
    colors { green "" { 0 255 0 } }
    linestyles { edge "" { linejoin beveljoin } }
    fillstyles {
      empty "" { basedon "empty" }
    }
  )") == false);
  EXPECT_TRUE(Reported(err_->next, "eant_FillStyleLookupInLibraryByName", 4, "Requested fill style \"empty\" not found"))
      << Chain(err_);

  ASSERT_TRUE(Parse(R"(
    colors { green "" { 0 255 0 } }
    linestyles { edge "" { linejoin beveljoin } }
    fillstyles {
      area "Area" { fillcolor green outline edge }
      bare "Bare" { basedon area }
    }
    textstyles {
      "label" "Label" { fontname "Sans Serif" charspacing 0.25 linespacing -1.5 extension 2 fill area }
      inline "" { fill { fillcolor { 1 2 3 } outline { linejoin buttjoin } } }
    })"))
      << Chain(err_);
  const Eant_FillStyle *area = Fill(0);
  EXPECT_EQ(1, area->fill);
  ASSERT_NE(nullptr, area->pattern);
  EXPECT_EQ(0, area->pattern->color);
  EXPECT_EQ(1, area->trace);
  EXPECT_EQ(0, area->traceStyle);
  const Eant_FillStyle *bare = Fill(1);
  EXPECT_EQ(0, bare->fill); // a new fill style starts with fill and trace off
  EXPECT_EQ(0, bare->trace);
  EXPECT_EQ(0, bare->baseStyle->number);
  const Eant_TextStyle *label = Text(0);
  EXPECT_EQ("label", NameOf(label->styleName));
  EXPECT_EQ("Sans Serif", NameOf(label->fontName));
  EXPECT_EQ(0.25, label->textChSpace);
  EXPECT_EQ(-1.5, label->textLnSpace);
  EXPECT_EQ(2, label->textChExt);
  EXPECT_EQ(0, label->fillStyle);
  EXPECT_EQ(0, label->underline);
  EXPECT_EQ(0, label->shadow);
  // The inline fill (number 2) holds an inline colour (1) and an inline line (1).
  EXPECT_EQ(2, Text(1)->fillStyle);
  EXPECT_EQ(1, Fill(2)->pattern->color);
  EXPECT_EQ(1, Fill(2)->traceStyle);
  EXPECT_EQ(1, Line(1)->lineJoin);
  EXPECT_EQ(3, Color(1)->blue);
}

// References see only what is defined before them; syntax errors give no library.
TEST_F(StyleFileTest, ForwardReferencesAndSyntaxErrors) {
  EXPECT_FALSE(Parse("linestyles { a \"\" { basedon b } b \"\" { linejoin roundjoin } }"));
  EXPECT_TRUE(Reported(err_, "eant_StyleFileParse", 2, "Error returned from elex_Parse"));
  EXPECT_TRUE(Reported(err_->next, "eant_LineStyleLookupInLibraryByName", 4, "Requested line style \"b\" not found"))
      << Chain(err_);
  // A style cannot refer to itself: it is named when its entry ends.
  EXPECT_FALSE(Parse("colors { c \"\" { 1 2 3 } } linestyles { a \"\" { overlay { a 1 } } }"));
  EXPECT_FALSE(Parse("colors { c \"\" { 1 2 3 } } fillstyles { f \"\" { fillcolor d } }"));
  EXPECT_TRUE(Reported(err_->next, "eant_ColorLookupInLibraryByName", 4));

  for (const char *bad : {"", "colors { }", "linestyles { a \"\" { } }", "colors { c \"\" { 1 2 } }",
                          "colors { c { 1 2 3 } }", "colors { c \"\" { 1 2 3 4 } }", "linestyles { a \"\" { pattern { } } }",
                          "linestyles { a \"\" { pattern { 1 2 3 } } }", "linestyles { a \"\" { overlay { 1 } } }",
                          "textstyles { t \"\" { underline 2 } }", "fillstyles { f \"\" { fill 1 } }",
                          "colors { c \"\" { 1 2 3 } } colors", "colors { fill \"\" { 1 2 3 } }"}) {
    EXPECT_FALSE(Parse(bad)) << bad;
    EXPECT_TRUE(Reported(err_, "eant_StyleFileParse", 2, "Error returned from elex_Parse")) << bad;
  }
  EXPECT_TRUE(Parse("colors { \"fill\" \"\" { 1 2 3 } } COLORS { x \"\" { - - 1 0 0 } }")) << Chain(err_);
  EXPECT_EQ(1, Color(1)->red);
}

// Both null: "default.stl" from the first folder of the style path that holds it, "." when the
// variable is unset; a file name is found the same way.
TEST_F(StyleFileTest, FilesOnTheStylePath) {
  for (const char *folder : {"a", "b", "c"}) std::filesystem::create_directory(Path(folder));
  WriteText(Path("b/default.stl"), "colors { b \"\" { 2 0 0 } }");
  WriteText(Path("c/default.stl"), "colors { c \"\" { 3 0 0 } }");
  WriteText(Path("c/other.stl"), "colors { o \"\" { 4 0 0 } }");
  {
    ScopedEnv path("NORIX_STYLE_PATH", (Path("a") + ":" + Path("b") + ":" + Path("c")).c_str());
    library_ = eant_StyleFileParse(nullptr, nullptr, &err_);
    ASSERT_NE(nullptr, library_) << Chain(err_);
    EXPECT_EQ("b", NameOf(Color(0)->styleName));
    eant_StyleLibraryFree(&library_);
    library_ = eant_StyleFileParse(nullptr, "other.stl", &err_);
    ASSERT_NE(nullptr, library_) << Chain(err_);
    EXPECT_EQ(4, Color(0)->red);
    eant_StyleLibraryFree(&library_);
    EXPECT_EQ(nullptr, eant_StyleFileParse(nullptr, "absent.stl", &err_));
    EXPECT_TRUE(Reported(err_, "eant_StyleFileParse", 2));
  }
  ScopedEnv unset("NORIX_STYLE_PATH", nullptr);
  const std::string here = std::filesystem::current_path().string();
  std::filesystem::current_path(Path("c"));
  library_ = eant_StyleFileParse(nullptr, nullptr, &err_);
  std::filesystem::current_path(here);
  ASSERT_NE(nullptr, library_) << Chain(err_);
  EXPECT_EQ(3, Color(0)->red);
}

TEST_F(StyleFileTest, AllocationFailures) {
  const char *text = R"(colors { c "" { 1 2 3 } } linestyles { l "L" { paperunits points overlay { c 1 inch } }
                        } fillstyles { f "" { fillcolor { 4 5 6 } outline l } }
                        textstyles { t "T" { fontname x underline l 2 shadow f 1 1 slant 5 degrees } })";
  Eant_StyleLibrary *made = nullptr;
  const SweepCounts counts = SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (made = eant_StyleFileParse(text, nullptr, e)) != nullptr; },
      [&] { eant_StyleLibraryFree(&made); });
  EXPECT_GT(counts.heap, 40);
  EXPECT_GT(counts.operatorNew, 0);
}

} // namespace
