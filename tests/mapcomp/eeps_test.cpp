/*
 * Checks the EPS text written by eeps_Header, eeps_HeaderNoBind, eeps_Setup and eeps_Trailer in
 * two ways. The header tests write into a memory stream and compare comment lines, dictionary
 * sizes and the two headers with each other. The Ghostscript tests write whole documents to a
 * temporary directory and run the interpreter on them, since only a run shows whether the prolog's
 * operators work. A complete document is header, setup, page and trailer in that order, and
 * Document builds it so from a page string.
 */
#include "eeps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "taviron_testing.h"

namespace {

using taviron::testing::TempDir;

// A 2 x 2 box: rows x and y, columns the two corners.
struct Box {
  double values[4];
  Egda_BaseData *matrix;
  Box(double x0, double y0, double x1, double y1) : values{x0, y0, x1, y1} {
    matrix = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, values, nullptr);
  }
  ~Box() { egda_BaseDataDelete(matrix, nullptr); }
};

using Writer = void (*)(FILE *, const char *, const char *, const Egda_BaseData *, int32_t);

// What the writers put in a stream, header (of either kind), then setup, page and trailer.
std::string Document(Writer header, const Box &box, int32_t extra, const std::string &page = "") {
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  header(stream, "taviron tests", "frame", box.matrix, extra);
  if (!page.empty()) {
    eeps_Setup(stream);
    std::fputs(page.c_str(), stream);
    eeps_Trailer(stream);
  }
  // open_memstream settles text and size only when the stream is flushed or closed, so both are
  // read after this; the buffer comes from malloc and is freed with std::free.
  std::fclose(stream);
  std::string document(text, size);
  std::free(text);
  return document;
}

// Splits at line feeds only, so a carriage return left in a comment stays in the line and spoils
// the comparison. A final line feed adds no empty line.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The corners are cut toward zero, not rounded or floored: 10.9 becomes 10, 300.7 becomes 300, and
// -5.5 becomes -5 where floor would give -6.
TEST(EepsHeader, CommentsComeInTheirOrderWithATruncatedBoundingBox) {
  const std::vector<std::string> lines = Lines(Document(eeps_Header, Box(10.9, 20.2, 300.7, -5.5), 0));
  ASSERT_GT(lines.size(), 17u);
  const std::vector<std::string> expected = {"%!PS-Adobe-3.0 EPSF-3.0",
                                             "%%Creator: taviron tests",
                                             "%%Title: frame",
                                             "",
                                             "%%BoundingBox: 10 20 300 -5",
                                             "%%DocumentProcessColors: Black",
                                             "%%DocumentSuppliedResources: procset Adobe_packedarray 2.0 0",
                                             "%%+ procset Adobe_cmykcolor 1.1 0",
                                             "%%+ procset Adobe_cshow 1.1 0",
                                             "%%+ procset Adobe_customcolor 1.0 0",
                                             "%%+ procset Adobe_IllustratorA_AI3 1.0 1",
                                             "%AI3_ColorUsage: Black&White",
                                             "%AI3_TemplateBox: 306 396 306 396",
                                             "%AI3_TileBox: 30 31 582 761",
                                             "%%EndComments",
                                             "",
                                             "%%BeginProlog",
                                             "%%BeginResource: procset Adobe_packedarray 2.0 0"};
  for (size_t i = 0; i < expected.size(); ++i) {
    // The creation date differs from run to run, so only its prefix is checked; the empty string
    // in expected just holds its place.
    if (i == 3) {
      EXPECT_EQ(lines[i].rfind("%%CreationDate: ", 0), 0u) << lines[i];
      continue;
    }
    EXPECT_EQ(lines[i], expected[i]) << "line " << i;
  }
  // Each resource starts with its version comment: the version and a blank.
  std::vector<std::string> resources;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind("%%BeginResource: ", 0) != 0) continue;
    const std::string resource = lines[i].substr(17);
    resources.push_back(resource);
    // The version is the third word. In "procset Adobe_cshow 1.1 0" the second blank is at 19, so
    // version is 20; the last blank is at 23, and the three characters between give 1.1.
    const size_t version = resource.find(' ', resource.find(' ') + 1) + 1;
    EXPECT_EQ(lines[i + 1], "%%Version: " + resource.substr(version, resource.rfind(' ') - version) + " ")
        << resource;
  }
  const std::vector<std::string> order = {"procset Adobe_packedarray 2.0 0", "procset Adobe_cmykcolor 1.1 0",
                                          "procset Adobe_cshow 1.1 0", "procset Adobe_customcolor 1.0 0",
                                          "procset Adobe_IllustratorA_AI3 1.0 2"};
  EXPECT_EQ(resources, order);
}

// A creator or title holding line ends stays on its comment line: nothing of it reaches the
// document as PostScript, and the comments keep their order.
TEST(EepsHeader, LineEndsInTheCreatorAndTitleStayInTheirComments) {
  struct Case {
    const char *creator, *title, *creatorLine, *titleLine;
  };
  // Each offending character becomes one blank, so a carriage return and line feed pair leaves
  // two, and text after it such as %%EOF stays on the comment line. A null creator or title gives
  // an empty comment.
  for (Case c : {Case{"maker", "two\nlines", "%%Creator: maker", "%%Title: two lines"},
                 Case{"maker\r\n%%EOF", "t", "%%Creator: maker  %%EOF", "%%Title: t"},
                 Case{"m", "a\rshowpage\n\n", "%%Creator: m", "%%Title: a showpage  "},
                 // A form feed ends a comment as a line end does.
                 Case{"maker\f quit", "t\fshowpage\f", "%%Creator: maker  quit", "%%Title: t showpage "},
                 Case{nullptr, nullptr, "%%Creator: ", "%%Title: "}}) {
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    const Box box(0, 0, 10, 10);
    eeps_Header(stream, c.creator, c.title, box.matrix, 0);
    std::fclose(stream);
    const std::vector<std::string> lines = Lines(std::string(text, size));
    std::free(text);
    ASSERT_GT(lines.size(), 5u);
    EXPECT_EQ(lines[1], c.creatorLine);
    EXPECT_EQ(lines[2], c.titleLine);
    EXPECT_EQ(lines[3].rfind("%%CreationDate: ", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], "%%BoundingBox: 0 0 10 10");
  }
}

TEST(EepsHeader, TheDrawingDictionariesMakeRoomForTheCallersEntries) {
  struct Case {
    int32_t extra;
    const char *operators;
    const char *variables;
  };
  // The extra count is added to both dictionary sizes: 61 and 57 grow to 66 and 62 for five more
  // entries.
  for (Case c : {Case{0, "/Adobe_IllustratorA_AI3 61 dict", "/Adobe_IllustratorA_AI3_vars 57 dict"},
                 Case{5, "/Adobe_IllustratorA_AI3 66 dict", "/Adobe_IllustratorA_AI3_vars 62 dict"}}) {
    const std::string document = Document(eeps_Header, Box(0, 0, 1, 1), c.extra);
    EXPECT_NE(document.find(c.operators), std::string::npos) << c.extra;
    EXPECT_NE(document.find(c.variables), std::string::npos) << c.extra;
  }
}

// The unbound header is the bound one less its five bind lines (the creation time aside).
TEST(EepsHeader, TheUnboundHeaderLacksOnlyTheFiveBindLines) {
  // The two headers are written at different moments, so their creation dates may differ and are
  // dropped before comparing.
  auto withoutDate = [](const std::string &text) {
    std::vector<std::string> lines = Lines(text);
    std::erase_if(lines, [](const std::string &line) { return line.rfind("%%CreationDate: ", 0) == 0; });
    return lines;
  };
  std::vector<std::string> bound = withoutDate(Document(eeps_Header, Box(0, 0, 100, 100), 3));
  const std::vector<std::string> unbound = withoutDate(Document(eeps_HeaderNoBind, Box(0, 0, 100, 100), 3));
  const size_t before = bound.size();
  // Lines holding the word bind are taken out and counted; what remains must equal the unbound
  // header line for line, so another change to one header has to be made in both.
  std::erase_if(bound, [](const std::string &line) { return line.find("bind") != std::string::npos; });
  EXPECT_EQ(before - bound.size(), 5u);
  EXPECT_EQ(bound, unbound);
}

// A page drawn with the prolog's operators, run through Ghostscript.
class EepsGhostscript : public ::testing::Test {
protected:
  // Without gs the tests are skipped on a developer's machine but fail when CI is set to something
  // other than 0, false or nothing, so a build server cannot drop them unnoticed.
  void SetUp() override {
    if (std::system("gs --version > /dev/null 2>&1") != 0) {
      const char *ci = std::getenv("CI");
      if (ci && *ci && std::string(ci) != "0" && std::string(ci) != "false")
        FAIL() << "Ghostscript (gs) is missing";
      GTEST_SKIP() << "Ghostscript (gs) is not installed: the EPS is not rendered";
    }
  }
  // Runs gs with the device on the file; its output and its status.
  int Run(const std::string &arguments, std::string &output) {
    // Error text and normal output both go to one log, which the next run overwrites; the bbox
    // device's result is read from there. Callers put the paths in their arguments in single
    // quotes.
    const std::string log = dir_ / "gs.log";
    const int status =
        std::system(("gs -q -dBATCH -dNOPAUSE -dSAFER " + arguments + " > '" + log + "' 2>&1").c_str());
    output = taviron::testing::ReadText(log);
    return status;
  }
  TempDir dir_{"eeps_test"};
};

// The drawing's widest extent is the frame from 20 to 280 across and 20 to 180 up. Its stroke is 2
// wide and adds 1 on each side, giving 19 to 281 and 19 to 181, inside the 10 10 290 190 box the
// render test declares.
constexpr const char *kPage = "0 0 0 1 K\n2 w\n20 20 m\n280 20 l\n280 180 l\n20 180 l\ns\n"
                              "0.5 g\n60 60 m\n140 60 l\n100 140 l\nf\n"
                              "0 1 1 0 k\n160 60 m\n240 60 l\n240 120 l\n160 120 l\nf\n"
                              "0.2 G\n1 w\n30 100 m\n90 170 200 170 260 100 c\nS\n";

// The prolog's stand-ins for operators an interpreter may lack, run beside the interpreter's own:
// each must leave what the operator would. A wrong one stops the run on the undefined name that
// says which.
constexpr const char *kStandIns =
    "20 dict begin\n"
    "/Helvetica findfont 10 scalefont setfont\n"
    "/near { sub abs 0.001 lt } def\n"
    "1 2 3 3 Adobe_packedarray /packedarray get exec\n"
    "dup length 3 eq exch 2 get 3 eq and not { packedarray_stand_in_wrong } if\n"
    "userdict /Adobe_cmykcolor_vars 2 dict dup begin\n"
    "/_setrgbcolor /setrgbcolor load def /_currentrgbcolor /currentrgbcolor load def end put\n"
    "0.2 0.4 0.6 0.1 Adobe_cmykcolor /setcmykcolor get exec\n"
    "currentrgbcolor 0.3 near exch 0.5 near and exch 0.7 near and not { setcmykcolor_stand_in_wrong } if\n"
    "0.7 0.5 0.3 setrgbcolor Adobe_cmykcolor /currentcmykcolor get exec\n"
    "0 near exch 0.7 near and exch 0.5 near and exch 0.3 near and not { currentcmykcolor_stand_in_wrong } if\n"
    "userdict /Adobe_cshow_vars 1 dict put\n"
    "/seen 0 def /last 0 def\n"
    "{ pop pop /last exch def /seen seen 1 add def } (abc) Adobe_cshow /cshow get exec\n"
    "seen 3 eq last 99 eq and not { cshow_stand_in_wrong } if\n"
    "0.2 0.4 0.6 0.1 (Spot) Adobe_customcolor /findcmykcustomcolor get exec\n"
    "0.5 Adobe_customcolor /setcustomcolor get exec\n"
    "currentcmykcolor 0.05 near exch 0.3 near and exch 0.2 near and exch 0.1 near and not\n"
    "{ setcustomcolor_stand_in_wrong } if\n"
    "end\n";

TEST_F(EepsGhostscript, TheStandInsDoWhatTheOperatorsDo) {
  const std::string path = dir_ / "stand_ins.eps";
  taviron::testing::WriteText(path, Document(eeps_Header, Box(0, 0, 100, 100), 0, kStandIns));
  std::string output;
  EXPECT_EQ(Run("-sDEVICE=bbox '" + path + "'", output), 0) << output;
  EXPECT_EQ(output.find("Error"), std::string::npos) << output;
}

TEST_F(EepsGhostscript, APageRendersInsideItsBoundingBox) {
  for (Writer header : {eeps_Header, eeps_HeaderNoBind}) {
    const std::string path = dir_ / "page.eps";
    taviron::testing::WriteText(path, Document(header, Box(10, 10, 290, 190), 0, kPage));
    std::string output;
    ASSERT_EQ(Run("-sDEVICE=bbox '" + path + "'", output), 0) << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const size_t at = output.find("%%BoundingBox: ");
    ASSERT_NE(at, std::string::npos) << output;
    // Four percent signs in the format match the two in the output. The bbox device prints the
    // bounds of what was painted, not those the header declares.
    ASSERT_EQ(std::sscanf(output.c_str() + at, "%%%%BoundingBox: %d %d %d %d", &x0, &y0, &x1, &y1), 4)
        << output;
    EXPECT_GE(x0, 10);
    EXPECT_GE(y0, 10);
    EXPECT_LE(x1, 290);
    EXPECT_LE(y1, 190);
    EXPECT_LT(x0, x1);
    EXPECT_LT(y0, y1);
    const std::string png = dir_ / "page.png";
    ASSERT_EQ(Run("-sDEVICE=png16m -dEPSCrop -r72 -sOutputFile='" + png + "' '" + path + "'", output), 0)
        << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;
    EXPECT_EQ(taviron::testing::ReadText(png).substr(1, 3), "PNG");
  }
}

TEST_F(EepsGhostscript, TheCreatorAndTitleAreNeverRunAsPostScript) {
  // Each name would stop the run as undefined if the interpreter met it outside its comment.
  const char *texts[] = {"a\ncreator_line_feed_ran", "a\rcreator_return_ran", "a\fcreator_form_feed_ran"};
  for (const char *creator : texts) {
    // The suffix gives the title a name of its own, so the undefined name in the log tells which
    // comment was left and at which kind of line end.
    const std::string title = std::string(creator) + "_in_title";
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    const Box box(0, 0, 100, 100);
    eeps_Header(stream, creator, title.c_str(), box.matrix, 0);
    eeps_Setup(stream);
    std::fputs(kPage, stream);
    eeps_Trailer(stream);
    std::fclose(stream);
    const std::string path = dir_ / "named.eps";
    taviron::testing::WriteText(path, std::string(text, size));
    std::free(text);
    std::string output;
    EXPECT_EQ(Run("-sDEVICE=bbox '" + path + "'", output), 0) << creator << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << creator << output;
  }
}

} // namespace
