/*
 * Checks the text form of map compositions in both directions. Parsing is tested on small literal
 * texts, with tables of accepted and refused statements; printing is tested on compositions built
 * in memory, above all the large one from EveryPart, whose text is parsed again and compared with
 * the original. The later tests write real files into the fixture's folder and look at what is
 * left there after a success, a refusal or an exhausted heap. The helpers before the tests walk
 * the linked frames and layers, and tests that pick a layer by number depend on the order in which
 * EveryPart appends them.
 */
#include "emap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "egda_pixel.h"
#include "emap_text_internal.h"
#include "emsc.h"
#include "estr.h"
#include "internal.h"
#include "ownership.h"
#include "pending_pair.h"
#include "taviron_testing.h"

namespace {

namespace emap = taviron::emap;
namespace lower = taviron::lower;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
using Composition = lower::Owned<Emap_Composition, emap_CompositionDelete>;

// Adds nothing to the folder fixture. The file tests take their paths from its Path() and count
// the entries of dir_ to notice leftover files.
class TextTest : public taviron::testing::FolderTest {};

// Hands over the text itself with a null path; the file tests call the same parser the other way
// round, with a path and null text. The result is owned, so emap_CompositionDelete releases it at
// the end of the caller's scope. A refused text gives null.
Composition Parse(const std::string &text, ErrorSlot &err) {
  return Composition(emap::ParseCompositionText(nullptr, text.c_str(), &err));
}

// What a print function writes.
std::string Printed(const std::function<void(FILE *)> &print) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *file = open_memstream(&buffer, &size);
  print(file);
  // Closing the stream flushes it and brings buffer and size up to date, so the string can only be
  // built afterwards. The buffer then belongs to the caller, hence the free. The print callback
  // must leave the stream open.
  std::fclose(file);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// No error slot is passed, so trouble while printing would show here only as a difference in the
// returned text.
std::string Written(const Emap_Composition *composition) {
  return Printed([&](FILE *file) { emap_CompositionPrint(file, composition, nullptr); });
}

// The element is read as a double, so the matrix has to be one of EGDA_TYPE_F64.
double At(const Egda_BaseData *m, int32_t r, int32_t c) { return lower::At<double>(*m, r, c); }

// Counts from 0 along the next links. A null frame or an index past the last layer gives null,
// which callers that go straight on to ->data do not check.
const Emap_Layer *LayerAt(const Emap_Frame *frame, int index) {
  const Emap_Layer *layer = frame ? frame->layers : nullptr;
  while (layer && index-- > 0) layer = layer->next;
  return layer;
}

// A composition without frames gives 0, but the composition itself must not be null.
int CountFrames(const Emap_Composition *c) {
  int n = 0;
  for (const Emap_Frame *f = c->frames; f; f = f->next) ++n;
  return n;
}

// Counts what hangs on the layers list alone; the frame's own annotation is a separate field and
// is not included.
int CountLayers(const Emap_Frame *frame) {
  int n = 0;
  for (const Emap_Layer *l = frame->layers; l; l = l->next) ++n;
  return n;
}

// ---- Reading statements ----------------------------------------------------------------------

TEST_F(TextTest, StatementsSetTheirFields) {
  // Pairs a text with the assertions on its result. The last entry is the empty text, which is
  // accepted and gives a composition without frames.
  const struct {
    const char *text;
    std::function<void(const Emap_Composition &)> check;
  } cases[] = {
      {"DISPLAYSCALE 1 : 4 ;",
       [](const Emap_Composition &c) {
         // The ratio is stored as left divided by right: 1 / 4 = 0.25, which a double holds
         // exactly, so a plain equality will do.
         EXPECT_EQ(c.displayScale, 0.25);
         EXPECT_EQ(c.frames, nullptr);
       }},
      {"SIZE 10 8 inches;",
       [](const Emap_Composition &c) {
         // Lengths are stored in metres whatever unit was given: 10 * 0.0254 = 0.254 and 8 *
         // 0.0254 = 0.2032. The unit name is kept beside them, and its count of 7 is the six
         // letters of "inches" plus the terminating zero.
         EXPECT_DOUBLE_EQ(c.width, 0.254);
         EXPECT_DOUBLE_EQ(c.height, 0.2032);
         EXPECT_STREQ(c.units.string, "inches");
         EXPECT_EQ(c.units.count, 7);
       }},
      {"compsize 2 3 ;",
       [](const Emap_Composition &c) {
         // Keywords are matched without regard to case, and a size without a unit is taken as
         // metres, so 2 stays 2.
         EXPECT_EQ(c.width, 2);
         EXPECT_STREQ(c.units.string, "meters");
       }},
      {"BACKGROUND COLOR \"white\";", // a colour by name keeps the current colour
       [](const Emap_Composition &c) {
         EXPECT_EQ(c.background.red, 0);
         EXPECT_EQ(c.background.blue, 0);
       }},
      {"BACKGROUND COLOR 1 2.9 -3;",
       [](const Emap_Composition &c) {
         // Fractions are cut off, not rounded, so 2.9 becomes 2. A negative component passes
         // through unclamped.
         EXPECT_EQ(c.background.red, 1);
         EXPECT_EQ(c.background.green, 2);
         EXPECT_EQ(c.background.blue, -3);
       }},
      {"FRAME { GREYSCALE { INTERPOLATION 2 * 2 : [ 1 2 3 4 ] ; TRANSPARENCY 2; CUBIC; } }",
       [](const Emap_Composition &c) {
         // The four values fill the 2 * 2 matrix row by row: 1 and 2 in row 0, 3 and 4 in row 1.
         const auto *grey = static_cast<const Emap_GreyScaleLayer *>(LayerAt(c.frames, 0)->data);
         ASSERT_NE(grey->kernel, nullptr);
         EXPECT_EQ(At(grey->kernel, 0, 0), 1);
         EXPECT_EQ(At(grey->kernel, 0, 1), 2);
         EXPECT_EQ(At(grey->kernel, 1, 0), 3);
         EXPECT_EQ(At(grey->kernel, 1, 1), 4);
         EXPECT_EQ(grey->transparent, 0); // only 1 makes it transparent
         EXPECT_EQ(grey->sampling, EMAP_CUBIC);
         EXPECT_STREQ(grey->resampleMethod, "Cubic Convolution");
       }},
      {"FRAME { VECTOR { COLOR 1 2 3; COLOR 4 5 6; } }",
       [](const Emap_Composition &c) {
         const auto *vector = static_cast<const Emap_VectorLayer *>(LayerAt(c.frames, 0)->data);
         // A repeated statement overwrites the earlier one, so 4 5 6 wins over 1 2 3.
         EXPECT_EQ(vector->color.red, 4);
         EXPECT_EQ(vector->color.blue, 6);
         // Giving a colour is enough to mark the layer as having a style of its own.
         EXPECT_EQ(vector->styleSet, 1);
       }},
      {"FRAME { TRUECOLOR { } GREYSCALE { } SCALE 1:2; PSEUDOCOLOR { } }", // a later run replaces the first
       [](const Emap_Composition &c) {
         // TRUECOLOR and GREYSCALE stand next to each other and form one run of two layers. SCALE
         // ends that run, so PSEUDOCOLOR begins a new one and is the only layer left.
         EXPECT_EQ(CountLayers(c.frames), 1);
         EXPECT_EQ(c.frames->layers->kind, EMAP_PSEUDOCOLOR_LAYER);
         EXPECT_EQ(c.frames->scale, 0.5);
       }},
      {"FRAME { ID 1; } FRAME { ID 2; } DISPLAYSCALE 1:1; FRAME { ID 3; } FRAME { ID 4; }",
       [](const Emap_Composition &c) {
         // Frames follow the same rule as layers: DISPLAYSCALE separates two runs, and frames 3
         // and 4 take the place of 1 and 2.
         EXPECT_EQ(CountFrames(&c), 2);
         EXPECT_EQ(c.frames->id, 3);
         EXPECT_EQ(c.frames->next->id, 4);
         // The list is linked both ways, so the back link has to be right as well as the order.
         EXPECT_EQ(c.frames->next->previous, c.frames);
       }},
      {"FRAME { FRAMEANNOTATION ANNOTATION { LAYERNAME \"f.ovr\"; COORDTYPE \"1\"; } ANNOTATION { COORDTYPE 1; } }",
       [](const Emap_Composition &c) {
         // The word FRAMEANNOTATION sends the first block to the frame's own annotation field; the
         // bare ANNOTATION after it becomes an ordinary layer.
         ASSERT_NE(c.frames->annotation, nullptr);
         EXPECT_STREQ(c.frames->annotation->name, "f.ovr");
         // The coordinate type may be quoted or a plain number: "1" here and 1 in the layer below
         // give the same value.
         EXPECT_EQ(c.frames->annotation->coordType, EMAP_FILE_COORD);
         EXPECT_EQ(CountLayers(c.frames), 1); // the frame annotation is no layer
         EXPECT_EQ(static_cast<const Emap_AnnotationLayer *>(c.frames->layers->data)->coordType, EMAP_FILE_COORD);
       }},
      {"FRAME { ORIGIN 1 2 ; CLIP 3 4 feet ; RESCALEMETHOD CHANGEAREA; AT 1 2 inches; }",
       [](const Emap_Composition &c) {
         EXPECT_EQ(c.frames->originX, 1); // map coordinates are not converted
         EXPECT_EQ(c.frames->clipY, 4);
         // CLIP carries a unit too, but here it is only recorded as the map units; the 4 above
         // stays 4.
         EXPECT_STREQ(c.frames->mapUnits.string, "feet");
         EXPECT_EQ(c.frames->rescaleMethod, EMAP_CHANGE_AREA);
         // Places on the page are lengths and are converted to metres: 2 inches * 0.0254 = 0.0508.
         EXPECT_DOUBLE_EQ(c.frames->y, 0.0508);
         EXPECT_EQ(c.frames->orientedToMapSystem, 1);
       }},
      {"FRAME { TRANSFORMATION [ 1 2 3 4 5 6 ]; }",
       [](const Emap_Composition &c) {
         // The six numbers are two rows of two coefficients and a constant: 1 2 with 3, then 4 5
         // with 6. The coefficients and the constants end up in separate matrices.
         const Efga_Polynomial *p = c.frames->transformation;
         ASSERT_NE(p, nullptr);
         EXPECT_EQ(At(p->coefficients, 0, 1), 2);
         EXPECT_EQ(At(p->constants, 0, 0), 3);
         EXPECT_EQ(At(p->coefficients, 1, 0), 4);
         EXPECT_EQ(At(p->constants, 1, 0), 6);
       }},
      {"FRAME { TRANSFORMATION [ 1 2 3 4 5 6 ]; TRANSFORM { IDENTITY ; AFFINE 2, 0, 1, 0, 2, 1 ; } }",
       [](const Emap_Composition &c) {
         // A TRANSFORM after a TRANSFORMATION replaces it, so a frame read from such a text does
         // not keep both.
         EXPECT_EQ(c.frames->transformation, nullptr);
         double k[6] = {};
         // The extraction succeeds only if the whole chain is still affine; the IDENTITY step in
         // front must not spoil that. Commas between the numbers are accepted.
         ASSERT_TRUE(exfr_XFormAffineExtractIfPresent(c.frames->transform, k, nullptr));
         EXPECT_EQ(k[0], 2);
         EXPECT_EQ(k[5], 1);
         EXPECT_EQ(c.frames->orientedToMapSystem, 1);
       }},
      {"FRAME { TRANSFORM { POLYPAIR { TERMCOUNT 2; FORWARD 1 0 5 0 1 6; REVERSE ; } }; }",
       [](const Emap_Composition &c) {
         EXPECT_NE(c.frames->transform, nullptr);
         // A polynomial step clears the flag, while the affine chain in the case before leaves it
         // at 1. An empty REVERSE is accepted.
         EXPECT_EQ(c.frames->orientedToMapSystem, 0);
       }},
      {"FRAME { TERRAMODEL { TMPROJECTNAME p; TMLAYERCOUNT 2; TMLAYERNAME a; TMLAYERCOUNT 5; TMLAYERNAME \"b c\"; } }",
       [](const Emap_Composition &c) {
         const auto *tm = static_cast<const Emap_TerraModelLayer *>(LayerAt(c.frames, 0)->data);
         // Names may be bare words or quoted; quotes are needed for one with a space, such as "b
         // c". Without a palette statement the pointer stays null.
         EXPECT_STREQ(tm->projectName, "p");
         EXPECT_EQ(tm->paletteName, nullptr);
         ASSERT_EQ(tm->layerNames->count, 2); // a second count leaves the list
         EXPECT_STREQ(tm->layerNames->strings[1], "b c");
       }},
      {"", [](const Emap_Composition &c) { EXPECT_EQ(c.frames, nullptr); }},
  };
  for (const auto &one : cases) {
    SCOPED_TRACE(one.text);
    ErrorSlot err;
    Composition c = Parse(one.text, err);
    // The assertion leaves the test on null, so the check below can dereference the composition.
    // The trace names the text that failed.
    ASSERT_NE(c, nullptr) << taviron::testing::Chain(err);
    // Success has to leave the slot empty as well; a composition returned together with a report
    // would be a failure.
    EXPECT_EQ(err.get(), nullptr);
    one.check(*c);
  }
}

// Input the data model has no room for is refused with a report, never stored past its end.
TEST_F(TextTest, RefusesWhatDoesNotFit) {
  // A frame name of 256 characters is already too long and is refused with code 3.
  const std::string longName(256, 'n');
  const struct {
    // Some sizes traced: 2 * 2 takes four values, so the fifth is refused. 100000 * 100000 is ten
    // thousand million elements, beyond a 32-bit count. PARAMETERS 1 0 0 announces one value and
    // brings two. Two terms take six numbers, as an accepted text above has them, so seven are too
    // many.
    std::string text;
    // The function named in the report tells which stage refused the text: the matrix filler, the
    // parser proper or the scanner beneath it.
    const char *reporter;
    // The code separates causes inside one reporter. Code 5 is a scale without a finite value: 1:0
    // divides by zero, and 1e300:1e-300 would be 1e600, past the largest double. SIZE 1e308 in
    // miles overflows in the same way once converted to metres, and gets code 2.
    int32_t code;
  } cases[] = {
      {"FRAME { GREYSCALE { INTERPOLATION 2 * 2 : [ 1 2 3 4 5 ] ; } }", "emap_MemberAdd", 2},
      {"FRAME { GREYSCALE { INTERPOLATION 100000 * 100000 : [ 1 ] ; } }", "emap_Composer", 7},
      {"FRAME { GREYSCALE { INTERPOLATION 0 * 3 : [ ] ; } }", "emap_Composer", 7},
      // A matrix short of the values its size announces (a file cut short).
      {"FRAME { GREYSCALE { INTERPOLATION 2 * 2 : [ 1 2 3 ] ; } }", "emap_Composer", 7},
      {"FRAME { PSEUDOCOLOR { INTERPOLATION 1 * 2 : [ ] ; } }", "emap_Composer", 7},
      {"FRAME { TERRAMODEL { TMLAYERNAME a; } }", "emap_Composer", 4},
      {"FRAME { TERRAMODEL { TMLAYERCOUNT 1; TMLAYERNAME a; TMLAYERNAME b; } }", "emap_Composer", 4},
      // Fewer names than the count announces.
      {"FRAME { TERRAMODEL { TMLAYERCOUNT 2; TMLAYERNAME a; } }", "emap_Composer", 4},
      {"FRAME { TERRAMODEL { TMLAYERCOUNT -1; } }", "emap_Composer", 2},
      {"FRAME { TRANSFORM { POLYPAIR { TERMCOUNT 2; FORWARD 1 2 3 4 5 6 7; REVERSE ; } } }", "emap_Composer", 4},
      {"FRAME { TRANSFORM { POLYPAIR { TERMCOUNT 1e9; FORWARD ; REVERSE ; } } }", "emap_Composer", 2},
      {"FRAME { TRANSFORM { PROJPAIR { INPUT { PARAMETERS 1 0 0 ; } OUTPUT { ZONE 1; } } } }", "emap_Composer", 4},
      {"FRAME { TRANSFORM { PROJPAIR { INPUT { PROTYPE \"other\" ; } OUTPUT { ZONE 1; } } } }", "emap_Composer", 6},
      {"FRAME { FRAMENAME \"" + longName + "\"; }", "emap_Composer", 3},
      {"FRAME { ID 70000; }", "emap_Composer", 2},
      {"FRAME { ANNOTATION { COORDTYPE \"2\"; } }", "emap_Composer", 6},
      {"FRAME { ANNOTATION { COORDTYPE 2; } }", "emap_Composer", 2},
      {"DISPLAYSCALE 1:0;", "emap_Composer", 5},
      {"DISPLAYSCALE 1e300:1e-300;", "emap_Composer", 5},
      {"SIZE 1e308 1 miles;", "emap_Composer", 2},
      {"SIZE 1 2 furlongs;", "emap_Composer", 1},
      {"SIZE 1 2 m;", "elex_Parse", 5}, // reserved words are no unit names
  };
  for (const auto &one : cases) {
    SCOPED_TRACE(one.text);
    ErrorSlot err;
    // A refused text gives no composition at all, not the part read before the error.
    EXPECT_EQ(Parse(one.text, err), nullptr);
    EXPECT_TRUE(Reported(err, one.reporter, one.code)) << taviron::testing::Chain(err);
  }
}

// ---- Writing ---------------------------------------------------------------------------------

TEST_F(TextTest, WritesTheLayoutOfTheFormat) {
  ErrorSlot err;
  Composition c = Parse("SIZE 2 1 ; DISPLAYSCALE 1:4; FRAME { ID 3; FRAMENAME \"a \\\"b\\\\\"; SCALE 4:1; "
                        "GREYSCALE { LAYERNAME g.img; BILINEAR; INTERPOLATION 1 * 2 : [ 0.1 -2 ]; } }",
                        err);
  ASSERT_NE(c, nullptr) << taviron::testing::Chain(err);
  // The comparison is exact down to tabs and line ends. Statements the input left out, such as
  // BACKGROUND, AT, ORIGIN and TRANSPARENCY, are still written with their zero values, and the
  // frame's two escapes come out as they went in.
  EXPECT_EQ(Written(c.get()), "SIZE\t2 1 meters;\n"
                              "DISPLAYSCALE\t1:4;\n"
                              "BACKGROUND COLOR\t\t 0 0 0;\n"
                              "FRAME  {\n"
                              "\tID\t 3;\n"
                              "\tFRAMENAME\t \"a \\\"b\\\\\";\n"
                              "\tAT\t 0 0 \t;\n"
                              "\tSIZE\t 0 0\t;\n"
                              "\tSCALE\t 4:1;\n"
                              "\tORIGIN\t 0 0;\n"
                              "\tCLIP\t 0 0;\n"
                              "\tGREYSCALE {\n"
                              "\t\tLAYERNAME\t \"g.img\";\n"
                              "\t\tBILINEAR;\n"
                              "\tINTERPOLATION\t \t 1 * 2 :\n\t\t[\t 0.1 -2\n\t\t\t\n\t\t];\n"
                              "\t\tTRANSPARENCY 0;\n"
                              "\t}\n"
                              "}\n");
}

// Builds a page with one frame and one raster layer for each case, writes it and reads the text
// back, so the sampling checked at the end has passed through the text.
TEST_F(TextTest, RasterLayersAreWrittenWithTheResamplingTheirMethodNames) {
  // A layer read from the stored form holds its resampling as the method name alone (its sampling
  // stays 0): saved as text, a cubic layer stayed cubic instead of turning nearest neighbour.
  const struct {
    Emap_LayerKind kind;
    Emap_Sampling sampling;
    const char *method;
    // A method name that is known decides, compared without regard to case, even against a
    // sampling that says otherwise. With no name, or one that is not known, the sampling field
    // decides.
    Emap_Sampling read;
  } cases[] = {
      {EMAP_GREYSCALE_LAYER, EMAP_NEAREST_NEIGHBOR, "Cubic Convolution", EMAP_CUBIC},
      {EMAP_TRUECOLOR_LAYER, EMAP_NEAREST_NEIGHBOR, "Bilinear Interpolation", EMAP_BILINEAR},
      {EMAP_PSEUDOCOLOR_LAYER, EMAP_NEAREST_NEIGHBOR, "cubic convolution", EMAP_CUBIC},
      {EMAP_GREYSCALE_LAYER, EMAP_BILINEAR, "Nearest Neighbor", EMAP_NEAREST_NEIGHBOR}, // as the stored form keeps it
      {EMAP_GREYSCALE_LAYER, EMAP_CUBIC, nullptr, EMAP_CUBIC},
      {EMAP_TRUECOLOR_LAYER, EMAP_BILINEAR, "Some other method", EMAP_BILINEAR},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", sampling " << c.sampling << ", method "
                                    << (c.method ? c.method : "(none)"));
    // The frame, the layer and the record made below are all hung on this composition, so they are
    // released along with it and need no owners of their own.
    Composition page(emap_CompositionCreate(nullptr, nullptr, 0.2, 0.1, "inches", 0, 0, 0, nullptr));
    page->frames = emap_FrameCreate(1, nullptr);
    page->frames->scale = 1;
    page->frames->layers = emap_LayerCreate(1, nullptr);
    page->frames->layers->kind = c.kind;
    // The layer record gets a heap copy and not the literal, because it keeps the pointer as its
    // own.
    char *method = c.method ? estr_Duplicate(c.method) : nullptr;
    // The record is reached through an untyped pointer, so its type has to agree with the kind set
    // on the node. The writer and the casts at the end of the loop go by that kind.
    if (c.kind == EMAP_GREYSCALE_LAYER) {
      auto *layer = emap_GreyScaleLayerCreate(1, nullptr);
      layer->sampling = c.sampling;
      layer->resampleMethod = method;
      page->frames->layers->data = layer;
    } else if (c.kind == EMAP_TRUECOLOR_LAYER) {
      auto *layer = emap_TrueColorLayerCreate(1, nullptr);
      layer->sampling = c.sampling;
      layer->resampleMethod = method;
      page->frames->layers->data = layer;
    } else {
      auto *layer = emap_PseudoColorLayerCreate(1, nullptr);
      layer->sampling = c.sampling;
      layer->resampleMethod = method;
      page->frames->layers->data = layer;
    }
    ErrorSlot err;
    Composition read = Parse(Written(page.get()), err);
    ASSERT_NE(read, nullptr) << taviron::testing::Chain(err);
    const void *data = read->frames->layers->data;
    // The three records are distinct types, so the cast has to follow the kind before sampling can
    // be read.
    const Emap_Sampling sampling = c.kind == EMAP_GREYSCALE_LAYER   ? static_cast<const Emap_GreyScaleLayer *>(data)->sampling
                                   : c.kind == EMAP_TRUECOLOR_LAYER ? static_cast<const Emap_TrueColorLayer *>(data)->sampling
                                                                    : static_cast<const Emap_PseudoColorLayer *>(data)->sampling;
    EXPECT_EQ(sampling, c.read);
  }
}

TEST_F(TextTest, ScalesReadBackExactly) {
  // A scale of 1 or more is written as n:1 and a smaller one as 1:n with the reciprocal, so 0.25
  // gives 1:4. Zero has no reciprocal and is written as 0:1.
  const struct {
    double scale;
    const char *text;
  } cases[] = {{1, "1:1"}, {4, "4:1"}, {0.25, "1:4"}, {1.0 / 1234567, "1:1234567"}, {0, "0:1"}, {1.0 / 3, "1:3"}};
  for (const auto &one : cases) {
    const std::string text = Printed([&](FILE *file) { emap_ScalePrint(file, one.scale, nullptr); });
    EXPECT_EQ(text, one.text);
    ErrorSlot err;
    Composition c = Parse("DISPLAYSCALE " + text + ";", err);
    ASSERT_NE(c, nullptr);
    // Exact equality is meant. Reading 1:1234567 repeats the division that made the original value
    // and so gives the same double; a decimal fraction cut to a few digits would not.
    EXPECT_EQ(c->displayScale, one.scale) << text;
  }
}

// ---- Round trip --------------------------------------------------------------------------------

Eprj_ProParameters *Projection(int32_t number, int32_t zone, const char *name) {
  // The caller owns the result and releases it with eprj_ProParametersFree.
  Eprj_ProParameters *p = eprj_ProParametersCreate(nullptr);
  p->proNumber = number;
  p->proZone = zone;
  eprj_CharStrCreate(name, &p->proName, nullptr);
  // Fifteen is the same number of parameters that the PARAMETERS statements in the parsing tests
  // announce and list.
  eprj_DblArrayCreate(15, &p->proParams, nullptr);
  eprj_SpheroidByName(nullptr, "WGS 84", &p->proSpheroid, nullptr);
  return p;
}

// Copies without a length check, so the buffer must have room for the name and its terminating
// zero. The callers pass short literals.
void SetName(char *buffer, const char *name) { std::strcpy(buffer, name); }

// Adds a layer at the end and links it both ways. The data must be the record that belongs to the
// kind, since later code casts by it, and it is released with the frame's list.
Emap_Layer *Append(Emap_Frame *frame, Emap_LayerKind kind, void *data) {
  Emap_Layer *node = emap_LayerCreate(1, nullptr);
  node->kind = kind;
  node->data = data;
  // The slot is the address of the link to fill: first frame->layers, then the next field of the
  // layer just passed. An empty list therefore needs no case of its own, and previous stays null
  // for the first layer.
  Emap_Layer **slot = &frame->layers;
  Emap_Layer *previous = nullptr;
  while (*slot) {
    previous = *slot;
    slot = &(*slot)->next;
  }
  node->previous = previous;
  *slot = node;
  return node;
}

// Takes the values row by row, so there must be at least rows * columns of them. In a 2 * 3
// matrix, row 1 column 2 is values[1 * 3 + 2], the sixth. The matrix is the caller's until it is
// hung on a layer.
Egda_BaseData *Kernel(std::vector<double> values, int32_t rows, int32_t columns) {
  Egda_BaseData *m = egda_BaseDataCreate(rows, columns, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < columns; ++c) lower::At<double>(*m, r, c) = values[static_cast<size_t>(r * columns + c)];
  return m;
}

// A composition with every kind of layer, both annotations and a frame of each transform.
Emap_Composition *EveryPart() {
  // The caller owns the composition and everything hung on it below; the tests wrap it in a
  // Composition at once.
  Emap_Composition *c = static_cast<Emap_Composition *>(emsc_HeapMalloc(sizeof(Emap_Composition)));
  // The page is 11 by 8.5 inches held in metres: 11 * 0.0254 = 0.2794 and 8.5 * 0.0254 = 0.2159.
  // Writing converts to inches and reading converts back.
  c->width = 0.2794;
  c->height = 0.2159;
  emif_EmifStringFromString(&c->units, "inches");
  c->displayScale = 1.0 / 1234567;
  c->background = {10, 20, 30};
  c->annotation = emap_AnnotationLayerCreate(1, nullptr);
  // The quotes in this name, and the backslash in the frame's name further down, have to be
  // escaped in the text, or the string would end early or lose a character.
  SetName(c->annotation->name, "page \"1\".ovr");
  c->annotation->coordType = EMAP_FILE_COORD;

  Emap_Frame *frame = emap_FrameCreate(1, nullptr);
  c->frames = frame;
  frame->id = 7;
  SetName(frame->name, "main\\frame");
  frame->x = 0.01;
  frame->y = 0.02;
  frame->width = 0.15;
  frame->height = 0.1;
  emif_EmifStringFromString(&frame->paperUnits, "meters");
  frame->scale = 1.0 / 24000;
  frame->originX = 450000.125;
  frame->originY = 4100000.5;
  frame->clipX = 460000;
  frame->clipY = 4110000;
  emif_EmifStringFromString(&frame->mapUnits, "meters");
  frame->rescaleMethod = EMAP_CHANGE_AREA;
  frame->importGraphics = 1;
  frame->importType = EMAP_EPSF;
  frame->annotation = emap_AnnotationLayerCreate(1, nullptr);
  SetName(frame->annotation->name, "frame.ovr");

  // identity, affine, polynomial pair and projection pair in one chain
  _exfr_XForm *chain = exfr_XFormCreateUnity();
  // The six coefficients all differ, so two of them written or read in the wrong order would show
  // in the comparison.
  _exfr_XForm *affine = exfr_XFormCreateUsingCoeffs(2, 0.5, 10, -0.25, 3, 20, nullptr);
  Efga_Polynomial *forward = efga_BasePolynomialCreate(1, 2, 5, EGDA_TYPE_F64, nullptr);
  // Fills both rows with values such as 0.1 and -0.3 that have no exact binary form, so a text
  // with too few digits would not give them back.
  for (int32_t k = 0; k < 5; ++k) {
    lower::At<double>(*forward->coefficients, 0, k) = 0.1 * (k + 1);
    lower::At<double>(*forward->coefficients, 1, k) = -0.3 * (k + 1);
  }
  _exfr_XForm *poly = exfr_XFormCreateFromPolyPair(forward, nullptr, nullptr);
  // The polynomial is deleted as soon as the transform has been made, so the transform must not
  // depend on it afterwards.
  efga_PolynomialDelete(forward, nullptr);
  Eprj_ProParameters *utm = Projection(1, 11, "UTM"), *geographic = Projection(0, 0, "Geographic (Lat/Lon)");
  Eprj_ProjectionPair *pair = eprj_ProjectionPairInit(nullptr, utm, geographic, nullptr);
  _exfr_XForm *reprojection = exfr_XFormCreateFromProjPair(pair, nullptr);
  // The order of this list is the order of the steps in the chain. The chain is passed both as an
  // input and as the place for the result, so it grows in place.
  for (_exfr_XForm *step : {affine, poly, reprojection}) {
    exfr_XFormCompose(step, chain, chain, nullptr);
    // Frees the step through the loop's own copy of the pointer. The variables affine, poly and
    // reprojection still hold the old addresses and must not be used after the loop.
    exfr_XFormFree(&step, nullptr);
  }
  // The pair and its two parameter sets are needed only until the projection transform is made;
  // this function frees them itself.
  eprj_ProjectionPairFree(&pair);
  eprj_ProParametersFree(&utm);
  eprj_ProParametersFree(&geographic);
  // From here the chain belongs to the frame and is released with it.
  frame->transform = chain;
  // The parser leaves this flag at 0 for a chain with a polynomial step, so the original has to
  // say the same for the round trip to match.
  frame->orientedToMapSystem = 0;

  // The tests pick these layers by position: 0 true colour, 1 grey scale, 2 pseudo colour, 3
  // vector, 4 annotation, 5 terrain model. A new layer belongs at the end, or those numbers have
  // to change with it.
  auto *trueColor = emap_TrueColorLayerCreate(1, nullptr);
  SetName(trueColor->redName, "r.img");
  SetName(trueColor->greenName, "g.img");
  SetName(trueColor->blueName, "b.img");
  trueColor->sampling = EMAP_BILINEAR;
  trueColor->resampleMethod = emap_SamplingTypeTranslateToResampleMethod(EMAP_BILINEAR);
  // Two rows of three. The last element, 1/3, needs 17 significant digits to come back as the same
  // double.
  trueColor->kernel = Kernel({0.1, 0.2, 0.3, 0.4, 0.5, 1.0 / 3}, 2, 3);
  trueColor->transparent = 1;
  Append(frame, EMAP_TRUECOLOR_LAYER, trueColor);
  auto *grey = emap_GreyScaleLayerCreate(1, nullptr);
  SetName(grey->name, "/data/dem grey.img");
  grey->sampling = EMAP_CUBIC;
  grey->resampleMethod = emap_SamplingTypeTranslateToResampleMethod(EMAP_CUBIC);
  Append(frame, EMAP_GREYSCALE_LAYER, grey);
  auto *pseudo = emap_PseudoColorLayerCreate(1, nullptr);
  SetName(pseudo->name, "classes.img");
  pseudo->resampleMethod = emap_SamplingTypeTranslateToResampleMethod(EMAP_NEAREST_NEIGHBOR);
  // 1e-300 can hardly be written without an exponent and would turn into 0 with a fixed number of
  // decimals.
  pseudo->kernel = Kernel({1e-300, -7}, 1, 2);
  Append(frame, EMAP_PSEUDOCOLOR_LAYER, pseudo);
  auto *vector = emap_VectorLayerCreate(1, nullptr);
  SetName(vector->name, "roads");
  vector->color = {255, 128, 0};
  vector->lineWidth = 0.75;
  emif_EmifStringFromString(&vector->widthUnits, "points");
  // Unlike the name, which is an array inside the record, the symbology is a pointer and needs a
  // buffer before SetName can copy into it.
  vector->symbology = static_cast<char *>(emsc_HeapMalloc(256));
  SetName(vector->symbology, "roads.evs");
  vector->styleSet = 1;
  Append(frame, EMAP_VECTOR_LAYER, vector);
  auto *annotation = emap_AnnotationLayerCreate(1, nullptr);
  SetName(annotation->name, "labels.ovr");
  annotation->coordType = EMAP_FILE_COORD;
  Append(frame, EMAP_ANNOTATION_LAYER, annotation);
  auto *terra = emap_TerraModelLayerCreate(1, nullptr);
  terra->projectName = estr_Duplicate("valley");
  terra->paletteName = estr_Duplicate("earth.pal");
  // The count is fixed when the list is made, and the text announces it before the names, so both
  // entries have to be filled.
  terra->layerNames = estr_StringListCreate(2, nullptr);
  terra->layerNames->strings[0] = estr_Duplicate("dem");
  terra->layerNames->strings[1] = estr_Duplicate("drape");
  Append(frame, EMAP_TERRAMODEL_LAYER, terra);

  // A second frame: a plain affine transformation, a layer of no style.
  Emap_Frame *second = emap_FrameCreate(1, nullptr);
  // Frames have no helper like Append, so both links are set by hand here.
  frame->next = second;
  second->previous = frame;
  second->id = 8;
  second->scale = 2;
  emif_EmifStringFromString(&second->paperUnits, "meters");
  emif_EmifStringFromString(&second->mapUnits, "meters");
  // This frame has a polynomial transformation and no transform chain; the first frame is the
  // other way round. Between them they cover both forms.
  second->transformation = efga_BasePolynomialCreate(1, 2, 2, EGDA_TYPE_F64, nullptr);
  lower::At<double>(*second->transformation->coefficients, 0, 0) = 0.1;
  lower::At<double>(*second->transformation->coefficients, 1, 1) = -1.0 / 3;
  lower::At<double>(*second->transformation->constants, 0, 0) = 1e10;
  auto *plain = emap_VectorLayerCreate(1, nullptr);
  SetName(plain->name, "rivers");
  Append(second, EMAP_VECTOR_LAYER, plain);
  return c;
}

std::string Text(const char *s) { return s ? s : "(null)"; }
// Seventeen significant digits tell any two different finite doubles apart, so equal strings here
// mean equal values.
std::string Num(double v) { return lower::Format("%.17g", v); }
// Includes the count, so a wrong length is noticed even when the characters agree.
std::string Units(const Emap_String &s) { return std::to_string(s.count) + ":" + Text(s.string); }
// Puts the dimensions in front of the values; otherwise a 1 * 6 and a 2 * 3 matrix with the same
// numbers would look alike.
std::string Matrix(const Egda_BaseData *m) {
  if (!m) return "(none)";
  std::string out = std::to_string(m->rows) + "x" + std::to_string(m->columns);
  for (int32_t r = 0; r < m->rows; ++r)
    for (int32_t c = 0; c < m->columns; ++c) out += " " + Num(At(m, r, c));
  return out;
}
// Reaches the record by frame and layer number, both from 0. Nothing is checked: the frame and
// layer must exist, and Record must be the type that belongs to the layer's kind.
template <class Record> const Record &Data(const Emap_Composition &c, int frame, int index) {
  const Emap_Frame *f = c.frames;
  while (frame-- > 0) f = f->next;
  return *static_cast<const Record *>(LayerAt(f, index)->data);
}
// The index has to be that of an existing frame, since the end of the list is not checked.
const Emap_Frame &FrameAt(const Emap_Composition &c, int index) {
  const Emap_Frame *f = c.frames;
  while (index-- > 0) f = f->next;
  return *f;
}

TEST_F(TextTest, WhatIsWrittenReadsBack) {
  Composition original(EveryPart());
  const std::string text = Written(original.get());
  ErrorSlot err;
  Composition read = Parse(text, err);
  ASSERT_NE(read, nullptr) << taviron::testing::Chain(err) << "\n" << text;

  using Field = std::function<std::string(const Emap_Composition &)>;
  // Each entry turns one part of a composition into a string. The same function is applied to the
  // original and to the one read back, so no expected values are repeated here, and a failure
  // names the part.
  const struct {
    const char *name;
    Field field;
  } fields[] = {
      // lengths pass through the page units: equal to the last bits of a double
      {"width", [](auto &c) { return lower::Format("%.15g", c.width); }},
      {"height", [](auto &c) { return lower::Format("%.15g", c.height); }},
      {"units", [](auto &c) { return Units(c.units); }},
      {"display scale", [](auto &c) { return Num(c.displayScale); }},
      {"background", [](auto &c) { return lower::Format("%d %d %d", c.background.red, c.background.green, c.background.blue); }},
      {"annotation name", [](auto &c) { return Text(c.annotation->name); }},
      {"annotation coordinates", [](auto &c) { return std::to_string(c.annotation->coordType); }},
      {"frames", [](auto &c) { return std::to_string(CountFrames(&c)); }},
      {"frame id", [](auto &c) { return std::to_string(FrameAt(c, 0).id) + " " + std::to_string(FrameAt(c, 1).id); }},
      {"frame name", [](auto &c) { return Text(FrameAt(c, 0).name); }},
      {"frame x y", [](auto &c) { return Num(FrameAt(c, 0).x) + " " + Num(FrameAt(c, 0).y); }},
      {"frame size", [](auto &c) { return Num(FrameAt(c, 0).width) + " " + Num(FrameAt(c, 0).height); }},
      {"paper units", [](auto &c) { return Units(FrameAt(c, 0).paperUnits); }},
      {"frame scale", [](auto &c) { return Num(FrameAt(c, 0).scale) + " " + Num(FrameAt(c, 1).scale); }},
      {"origin", [](auto &c) { return Num(FrameAt(c, 0).originX) + " " + Num(FrameAt(c, 0).originY); }},
      {"clip", [](auto &c) { return Num(FrameAt(c, 0).clipX) + " " + Num(FrameAt(c, 0).clipY); }},
      {"map units", [](auto &c) { return Units(FrameAt(c, 0).mapUnits); }},
      {"rescale method", [](auto &c) { return std::to_string(FrameAt(c, 0).rescaleMethod); }},
      {"import", [](auto &c) { return std::to_string(FrameAt(c, 0).importGraphics) + std::to_string(FrameAt(c, 0).importType); }},
      {"frame annotation", [](auto &c) { return Text(FrameAt(c, 0).annotation->name); }},
      {"oriented", [](auto &c) { return std::to_string(FrameAt(c, 0).orientedToMapSystem) + std::to_string(FrameAt(c, 1).orientedToMapSystem); }},
      {"transformation", [](auto &c) {
         // Looks at the second frame, the one that EveryPart gives a polynomial transformation.
         const Efga_Polynomial *p = FrameAt(c, 1).transformation;
         return p ? Matrix(p->coefficients) + " | " + Matrix(p->constants) : "(none)";
       }},
      {"layers", [](auto &c) {
         std::string kinds;
         // The kinds are strung together in list order, so a missing, extra or misplaced layer
         // changes the string.
         for (const Emap_Layer *l = FrameAt(c, 0).layers; l; l = l->next) kinds += std::to_string(l->kind);
         return kinds;
       }},
      {"true colour names", [](auto &c) {
         auto &l = Data<Emap_TrueColorLayer>(c, 0, 0);
         return Text(l.redName) + Text(l.greenName) + Text(l.blueName);
       }},
      {"true colour sampling", [](auto &c) {
         auto &l = Data<Emap_TrueColorLayer>(c, 0, 0);
         return std::to_string(l.sampling) + Text(l.resampleMethod) + std::to_string(l.transparent);
       }},
      {"true colour kernel", [](auto &c) { return Matrix(Data<Emap_TrueColorLayer>(c, 0, 0).kernel); }},
      {"grey scale", [](auto &c) {
         auto &l = Data<Emap_GreyScaleLayer>(c, 0, 1);
         return Text(l.name) + std::to_string(l.sampling) + Text(l.resampleMethod) + Matrix(l.kernel);
       }},
      {"pseudo colour", [](auto &c) {
         auto &l = Data<Emap_PseudoColorLayer>(c, 0, 2);
         return Text(l.name) + std::to_string(l.sampling) + Matrix(l.kernel);
       }},
      {"vector", [](auto &c) {
         auto &l = Data<Emap_VectorLayer>(c, 0, 3);
         return Text(l.name) + lower::Format(" %d %d %d ", l.color.red, l.color.green, l.color.blue) + Num(l.lineWidth) +
                Units(l.widthUnits) + Text(l.symbology) + std::to_string(l.styleSet);
       }},
      {"vector without style", [](auto &c) {
         auto &l = Data<Emap_VectorLayer>(c, 1, 0);
         return Text(l.name) + std::to_string(l.styleSet) + Text(l.symbology);
       }},
      {"annotation layer", [](auto &c) {
         auto &l = Data<Emap_AnnotationLayer>(c, 0, 4);
         return Text(l.name) + std::to_string(l.coordType);
       }},
      {"terrain model", [](auto &c) {
         auto &l = Data<Emap_TerraModelLayer>(c, 0, 5);
         std::string out = Text(l.projectName) + Text(l.paletteName) + std::to_string(l.layerNames->count);
         // The count is already in the string, so a shorter list differs even if the names it
         // holds agree.
         for (int32_t i = 0; i < l.layerNames->count; ++i) out += Text(l.layerNames->strings[i]);
         return out;
       }},
  };
  for (const auto &f : fields) EXPECT_EQ(f.field(*read), f.field(*original)) << f.name;
  // The chain has no entry in the table; the transform library compares the two chains itself.
  EXPECT_TRUE(exfr_XFormIsSame(FrameAt(*read, 0).transform, FrameAt(*original, 0).transform, nullptr));
  // Writing the composition that was read must give the same text again, which also covers written
  // fields that the table above does not list.
  EXPECT_EQ(Written(read.get()), text);
}

// A raster layer's transparency of any value but 0 (a transparent background, as the stored form
// reads it) is written so that it reads back transparent: 1, the one number the reader takes.
TEST_F(TextTest, AnyTransparencyButNoneReadsBackTransparent) {
  // Written as it stands, 255 would come back as 0, just as TRANSPARENCY 2 does in the parsing
  // test. The 0 is there to show that an opaque layer is not made transparent.
  for (const int32_t value : {0, 1, 2, -1, 255, INT32_MAX}) {
    SCOPED_TRACE(value);
    Composition original(EveryPart());
    static_cast<Emap_TrueColorLayer *>(LayerAt(original->frames, 0)->data)->transparent = value;
    static_cast<Emap_GreyScaleLayer *>(LayerAt(original->frames, 1)->data)->transparent = value;
    const std::string text = Written(original.get());
    ErrorSlot err;
    Composition read = Parse(text, err);
    ASSERT_NE(read, nullptr) << taviron::testing::Chain(err) << "\n" << text;
    EXPECT_EQ(value != 0 ? 1 : 0, Data<Emap_TrueColorLayer>(*read, 0, 0).transparent);
    EXPECT_EQ(value != 0 ? 1 : 0, Data<Emap_GreyScaleLayer>(*read, 0, 1).transparent);
  }
}

// Compositions are shared by processes of any locale: one written where the numeric locale has a
// decimal comma is the text the C locale writes (fractions of sizes, places, scales, kernels and
// the polynomial of a frame), and reads back.
TEST_F(TextTest, NumbersKeepTheirDecimalPointUnderADecimalCommaLocale) {
  Composition original(EveryPart());
  // Removes the chain through the frame's own pointer, so the first frame is written without one
  // in both texts compared below.
  exfr_XFormFree(&original->frames->transform, nullptr);
  // The reference text has to be made before the locale changes.
  const std::string expected = Written(original.get());
  taviron::testing::DecimalCommaLocale comma;
  if (!comma.Set()) GTEST_SKIP() << "no locale with a decimal comma can be made here";
  const std::string text = Written(original.get());
  EXPECT_EQ(text, expected);
  ErrorSlot err;
  Composition read = Parse(text, err);
  ASSERT_NE(read, nullptr) << taviron::testing::Chain(err) << "\n" << text;
  // Shows that reading ignores the locale too. A reader that followed it would stop at the point
  // in 0.5 and take the number as 0, and the text written from it would differ.
  EXPECT_EQ(Written(read.get()), expected);
  EXPECT_EQ(Printed([](FILE *file) { emap_ScalePrint(file, 2.5, nullptr); }), "2.5:1");
}

TEST_F(TextTest, ProjectionBlocksStartAfresh) {
  ErrorSlot err;
  // The output block gives no ZONE, while the input has 11. The blocks also list SPHEROID and
  // PARAMETERS in opposite orders, and both are accepted. The leading 15 is the count of the zeros
  // after it.
  Composition c = Parse("FRAME { TRANSFORM { PROJPAIR { INPUT { PROTYPE I 1; ZONE 11; SPHEROID \"WGS 84\"; "
                        "PARAMETERS 15 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0; } OUTPUT { PROTYPE I 0; "
                        "PARAMETERS 15 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0; SPHEROID \"GRS 1980\"; } } } }",
                        err);
  ASSERT_NE(c, nullptr) << taviron::testing::Chain(err);
  const std::string text = Printed([&](FILE *f) { exfr_XFormPrint(f, 0, c->frames->transform); });
  EXPECT_NE(text.find("ZONE 0"), std::string::npos) << text; // the output's zone is not the input's
}

// A composition read with a projection pair in a frame's transform leaves alone the pair an
// application made and has yet to fill.
TEST_F(TextTest, ReadingAProjectionPairLeavesTheApplicationsPendingPair) {
  ErrorSlot err;
  EXPECT_TRUE(taviron::testing::PendingPairKept([&] {
    // The composition lives inside the callback, so its release, including that of the projection
    // pair it read, happens there as well.
    Composition c = Parse("FRAME { TRANSFORM { PROJPAIR { INPUT { PROTYPE I 1; ZONE 11; SPHEROID \"WGS 84\"; "
                          "PARAMETERS 15 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0; } OUTPUT { PROTYPE I 0; "
                          "PARAMETERS 15 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0; SPHEROID \"GRS 1980\"; } } } }",
                          err);
    EXPECT_NE(c, nullptr) << taviron::testing::Chain(err);
  }));
}

// ---- Files -----------------------------------------------------------------------------------

TEST_F(TextTest, WriteToAsciiReplacesTheFileWhole) {
  Composition c(EveryPart());
  const std::string path = Path("page.map");
  // The write takes its destination from the composition's name; there is no path argument.
  c->name = estr_Duplicate(path.c_str());
  // A file is put there first so that the write has something to replace.
  taviron::testing::WriteText(path, "old contents");
  ErrorSlot err;
  emap_CompositionWriteToAscii(c.get(), &err);
  EXPECT_EQ(err.get(), nullptr);
  // The file has to hold exactly what printing gives, with nothing left of the old contents.
  EXPECT_EQ(taviron::testing::ReadText(path), Written(c.get()));
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1); // no temporary left beside it
  // With null text the parser reads the file at the path.
  Composition read(emap::ParseCompositionText(path.c_str(), nullptr, &err));
  EXPECT_NE(read, nullptr) << taviron::testing::Chain(err);

  // The composition owns its name, so the old one is freed before the pointer is replaced.
  emsc_HeapFree(c->name);
  // The folder "missing" does not exist, so the file cannot be created and the write has to report
  // it.
  c->name = estr_Duplicate(Path("missing/page.map").c_str());
  emap_CompositionWriteToAscii(c.get(), &err);
  EXPECT_TRUE(Reported(err, "emap_CompositionWriteToAscii", 1, "Error Cannot Write Composition"));
  // A null composition is accepted: nothing is written and nothing is reported.
  emap_CompositionWriteToAscii(nullptr, &err);
  EXPECT_EQ(err.get(), nullptr);
}

// A file that is written again keeps its permission bits, whatever the process's default: a
// composition kept from other users is not opened to them by a save. A new file gets the default.
TEST_F(TextTest, WriteToAsciiKeepsTheModeOfTheFileItReplaces) {
  Composition c(EveryPart());
  const std::string path = Path("page.map");
  c->name = estr_Duplicate(path.c_str());
  // Fixes the default mode for new files, so the last check does not depend on the environment.
  // The mask belongs to the whole process, which is why the old value is kept to be put back.
  const mode_t mask = ::umask(022);
  auto modeOf = [&] {
    struct stat st {};
    // If the file cannot be examined, the answer is 07777, a mode that no case expects, so a
    // missing file fails the comparison.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t{07777};
  };
  // 0664 tells a kept mode from a default one: under the mask 022 a new file could not have the
  // group write bit. 0444 covers a file that lacks write permission itself.
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}, mode_t{0444}, mode_t{0755}}) {
    SCOPED_TRACE(mode);
    taviron::testing::WriteText(path, "old contents");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ErrorSlot err;
    emap_CompositionWriteToAscii(c.get(), &err);
    EXPECT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
    EXPECT_EQ(modeOf(), mode);
    EXPECT_EQ(taviron::testing::ReadText(path), Written(c.get()));
  }
  // With the old file gone there is no mode to keep, so the next write must use the default.
  std::filesystem::remove(path);
  ErrorSlot err;
  emap_CompositionWriteToAscii(c.get(), &err);
  EXPECT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
  // New files ask for 0666, and the mask 022 takes the write bits of group and others away, which
  // leaves 0644.
  EXPECT_EQ(modeOf(), mode_t{0644});
  ::umask(mask);
}

// A written composition stays when the system stops right after the write: its folder is synced

// A name whose file part is not the whole name (a node part, or a colon in it) opens the file of
// its file part: a text file written under the whole name was never read again, and the save
// reported success while the composition opened under that name stayed as it was.
TEST_F(TextTest, WriteToAsciiRefusesANameWithANodePart) {
  const std::string stored = Path("stored.map");
  {
    Composition c(EveryPart());
    c->name = estr_Duplicate((stored + "(:Maps)").c_str());
    ErrorSlot err;
    // Uses the writer of the stored form, which does take a node part, to make the file that the
    // refused writes below must not touch.
    emap_CompositionWrite(c.get(), &err);
    ASSERT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
  }
  // The names cover a node part in parentheses, one after a plain colon, a colon inside the file's
  // own name, and a node part with no file at all.
  for (const std::string &name : {stored + "(:Maps)", stored + ":Maps", Path("a:b.map"), std::string("(:Maps)")}) {
    SCOPED_TRACE(name);
    Composition c(EveryPart());
    c->name = estr_Duplicate(name.c_str());
    // Differs from the scale in the stored file, so a write that went through after all would show
    // when that file is opened at the end.
    c->displayScale = 0.125;
    ErrorSlot err;
    emap_CompositionWriteToAscii(c.get(), &err);
    EXPECT_TRUE(Reported(err, "emap_CompositionWriteToAscii", 1, "Error Cannot Write Composition"));
    // Guards the step to the next report below. The general failure comes first in the chain and
    // its cause follows.
    ASSERT_NE(err.get(), nullptr);
    EXPECT_TRUE(Reported(err.get()->next, "emap_CompositionWriteToAscii", 3,
                         ("The name " + name + " has a node part: no text file is written for it").c_str()));
  }
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1); // the stored file alone
  ErrorSlot err;
  Composition opened(emap_CompositionParse((stored + "(:Maps)").c_str(), &err));
  ASSERT_NE(opened, nullptr) << taviron::testing::Chain(err);
  EXPECT_EQ(opened->displayScale, 1.0 / 1234567);
}
// once the new file is in place.
TEST_F(TextTest, WriteToAsciiIsOnTheDiskWhenItReturns) {
  Composition c(EveryPart());
  const std::string path = Path("page.map");
  c->name = estr_Duplicate(path.c_str());
  // Set up before the write, since only syncs made while it exists can be seen.
  taviron::testing::FolderSyncs syncs(path);
  ErrorSlot err;
  emap_CompositionWriteToAscii(c.get(), &err);
  ASSERT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
  // Exactly one sync is expected, that of the folder holding the file. The path is resolved first,
  // so a symbolic link on the way to the folder does not make the names differ.
  EXPECT_EQ(syncs.Folders(), std::vector<std::string>{taviron::testing::RealPath(dir_.str())});
}

// A layer node without its kind's record has nothing to write: the text form leaves it out, as
// the stored form does, and the file opens again with the frame's other layers.
TEST_F(TextTest, ALayerWithoutItsRecordIsLeftOut) {
  for (int index : {0, 3, 5}) { // the first, a middle and the last layer of the frame
    SCOPED_TRACE(index);
    Composition c(EveryPart());
    c->name = estr_Duplicate(Path("page.map").c_str());
    // LayerAt returns a const pointer for the convenience of the checks; the layer itself is not
    // const, so casting that away is allowed.
    Emap_Layer *node = const_cast<Emap_Layer *>(LayerAt(c->frames, index));
    ASSERT_NE(node, nullptr);
    const Emap_Layer saved = *node;
    node->data = nullptr;
    ErrorSlot err;
    emap_CompositionWriteToAscii(c.get(), &err);
    // The record goes back before the assertion below, which may leave the test; otherwise the
    // composition would be released without it and the record would leak.
    node->data = saved.data; // released with the composition
    ASSERT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
    Composition read(emap::ParseCompositionText(Path("page.map").c_str(), nullptr, &err));
    ASSERT_NE(read, nullptr) << taviron::testing::Chain(err);
    // EveryPart's first frame has six layers, so five are expected. The count on the right is
    // taken after the record was put back.
    EXPECT_EQ(CountLayers(read->frames), CountLayers(c->frames) - 1);
  }
}

// A composition holding a number without a finite value, or another value the reader does not
// take back, has no text the reader takes: the write is refused and the file keeps what an
// earlier write put there, where it used to be replaced by a file that could not be opened.
TEST_F(TextTest, WriteToAsciiRefusesNumbersWithoutAValue) {
  const double nan = std::nan(""), inf = INFINITY;
  // Holds a label for messages and a change to make to an otherwise good composition, one per
  // case, so that a refusal can only come from that change.
  struct Case {
    const char *what;
    std::function<void(Emap_Composition *)> spoil;
  };
  // The functions capture nan and inf by reference, which works because the list is used only
  // inside this test.
  const std::vector<Case> cases = {
      {"page width", [&](Emap_Composition *c) { c->width = nan; }},
      {"display scale", [&](Emap_Composition *c) { c->displayScale = -inf; }},
      {"frame place", [&](Emap_Composition *c) { c->frames->x = inf; }},
      {"frame scale", [&](Emap_Composition *c) { c->frames->scale = nan; }},
      {"frame origin", [&](Emap_Composition *c) { c->frames->originY = -nan; }},
      {"frame clip", [&](Emap_Composition *c) { c->frames->next->clipX = inf; }},
      {"transformation", [&](Emap_Composition *c) {
         // Goes to the second frame, because the first has no transformation matrix.
         lower::At<double>(*c->frames->next->transformation->constants, 1, 0) = nan;
       }},
      {"kernel", [&](Emap_Composition *c) {
         auto *layer = static_cast<Emap_TrueColorLayer *>(c->frames->layers->data);
         // This is the last element of the 2 * 3 kernel, so a check that stopped after the first
         // value or the first row would miss it.
         lower::At<double>(*layer->kernel, 1, 2) = -inf;
       }},
      {"line width", [&](Emap_Composition *c) {
         static_cast<Emap_VectorLayer *>(LayerAt(c->frames, 3)->data)->lineWidth = nan;
       }},
      // Other values the reader does not take back.
      {"unknown page units", [&](Emap_Composition *c) { emif_EmifStringFromString(&c->units, "furlongs"); }},
      {"coordinate type", [&](Emap_Composition *c) { c->annotation->coordType = 2; }},
      // Names whose control characters make the opener take the file for no text at all.
      {"delete in the frame name", [&](Emap_Composition *c) { SetName(c->frames->name, "x\x7fy"); }},
      {"escape in a layer name", [&](Emap_Composition *c) {
         SetName(static_cast<Emap_VectorLayer *>(LayerAt(c->frames, 3)->data)->name, "\x1b[1mroads");
       }},
      {"control character in the annotation name", [&](Emap_Composition *c) {
         // The hexadecimal escape ends at the full stop. It takes in as many hexadecimal digits as
         // follow it, so a letter from a to f right after it would change the character.
         SetName(c->annotation->name, "page\x01.ovr");
       }},
  };
  const std::string path = Path("page.map");
  for (const Case &c : cases) {
    // Each case starts with a good write, so there is a file whose contents can be compared after
    // the refused one.
    Composition good(EveryPart());
    good->name = estr_Duplicate(path.c_str());
    ErrorSlot err;
    emap_CompositionWriteToAscii(good.get(), &err);
    ASSERT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
    const std::string before = taviron::testing::ReadText(path);
    Composition spoilt(EveryPart());
    spoilt->name = estr_Duplicate(path.c_str());
    c.spoil(spoilt.get());
    emap_CompositionWriteToAscii(spoilt.get(), &err);
    EXPECT_TRUE(Reported(err, "emap_CompositionWriteToAscii", 1, "Error Cannot Write Composition")) << c.what;
    // The refusal has to come before the old file is touched; an emptied or half-written file
    // would differ from the earlier text.
    EXPECT_EQ(taviron::testing::ReadText(path), before) << c.what;
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1) << c.what; // no temporary left beside it
  }
  // Names that spell such numbers are texts, and are written.
  Composition named(EveryPart());
  named->name = estr_Duplicate(path.c_str());
  // A search of the finished text for the words nan or inf would refuse this composition by
  // mistake; only numeric fields count.
  SetName(named->frames->name, "nan inf -inf");
  SetName(static_cast<Emap_VectorLayer *>(LayerAt(named->frames, 3)->data)->name, "inf");
  ErrorSlot err;
  emap_CompositionWriteToAscii(named.get(), &err);
  EXPECT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
  Composition read(emap::ParseCompositionText(path.c_str(), nullptr, &err));
  ASSERT_NE(read, nullptr) << taviron::testing::Chain(err);
  EXPECT_STREQ(read->frames->name, "nan inf -inf");
  // Tabs, line ends and Latin-1 letters in names are text: written, and opened again.
  SetName(named->frames->name, "tab\there\nline caf\xe9");
  emap_CompositionWriteToAscii(named.get(), &err);
  EXPECT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
  // Opens through emap_CompositionParse, which works out for itself whether a file is text, and
  // not through the text parser used above. That decision is what these characters could upset.
  Composition opened(emap_CompositionParse(path.c_str(), &err));
  ASSERT_NE(opened, nullptr) << taviron::testing::Chain(err);
  EXPECT_STREQ(opened->frames->name, "tab\there\nline caf\xe9");
}

// A save that runs out of memory fails before the file is replaced, leaving it as it was, and says
// so; one that replaced the file reports nothing, whatever its tidying up afterwards meets.
TEST_F(TextTest, WriteToAsciiRunningOutOfMemoryFailsWholeOrSucceeds) {
  const std::string path = Path("page.map");
  Composition c(EveryPart());
  c->name = estr_Duplicate(path.c_str());
  // An affine transform alone: reprojections are made by a library of its own, outside the sweep.
  exfr_XFormFree(&c->frames->transform, nullptr);
  // Made before the sweep begins, so only the allocations of the save itself are made to fail.
  c->frames->transform = exfr_XFormCreateUsingCoeffs(2, 0.5, 10, -0.25, 3, 20, nullptr);
  ErrorSlot err;
  emap_CompositionWriteToAscii(c.get(), &err);
  ASSERT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
  const std::string before = taviron::testing::ReadText(path);
  // Changes the text to be written, so a file that was replaced can be told from one that was left
  // alone.
  c->displayScale = 0.125;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        emap_CompositionWriteToAscii(c.get(), e);
        // No report counts as a completed save. After a report the callback returns false, once it
        // has seen that the file still holds the old text.
        if (!*e) return true;
        EXPECT_EQ(taviron::testing::ReadText(path), before) << taviron::testing::Chain(*e);
        // The name has no node part, whatever memory is left to take it apart.
        EXPECT_EQ(taviron::testing::Chain(*e).find("has a node part"), std::string::npos)
            << taviron::testing::Chain(*e);
        return false;
      },
      {.limit = 5000, .newStride = 3, .prepare = [&] { taviron::testing::WriteText(path, before); }});
  // The file must now hold the new scale, so a save that reported nothing did replace it.
  Composition back(emap_CompositionParse(path.c_str(), &err));
  ASSERT_NE(back, nullptr) << taviron::testing::Chain(err);
  EXPECT_EQ(back->displayScale, 0.125);
}

TEST_F(TextTest, MemberAddFillsRowByRow) {
  ErrorSlot err;
  // A null matrix is answered with -1 and a report, not a crash.
  EXPECT_EQ(emap_MemberAdd(nullptr, 1, 1, &err), -1);
  EXPECT_TRUE(Reported(err, "emap_MemberAdd", 1, "Error No Interpolation Matrix"));
  // The two matrices have different widths on purpose: a position that is valid in the wide one
  // lies outside the narrow one.
  Egda_BaseData *wide = Kernel({0, 0, 0, 0, 0, 0}, 2, 3), *narrow = Kernel({0, 0}, 2, 1);
  EXPECT_EQ(emap_MemberAdd(wide, 1, 1, &err), 0);
  // A last argument of 1 starts at the top left, and 0 continues after the previous value, so the
  // 1 went to row 0 column 0 and the 2 goes to row 0 column 1. The position is remembered between
  // calls apart from the matrix, so the next continuing call stands at column 2, whichever matrix
  // it is given.
  EXPECT_EQ(emap_MemberAdd(wide, 2, 0, &err), 0);
  EXPECT_EQ(At(wide, 0, 1), 2);
  // A position beyond the columns of another matrix is refused, not written past its end.
  EXPECT_EQ(emap_MemberAdd(narrow, 3, 0, &err), -1);
  EXPECT_TRUE(Reported(err, "emap_MemberAdd", 2, "Error Matrix larger than expected"));
  egda_BaseDataDelete(wide, nullptr);
  egda_BaseDataDelete(narrow, nullptr);
}

TEST_F(TextTest, ExhaustedMemoryIsReported) {
  Composition original(EveryPart());
  const std::string text = Written(original.get());
  // Only the text is needed from here on, so the original is released before allocations start to
  // fail.
  original.reset();
  // Shared by the two functions passed to the sweep: the first stores the composition it parsed
  // here, and the second deletes it.
  Emap_Composition *made = nullptr;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) { return (made = emap::ParseCompositionText(nullptr, text.c_str(), err)) != nullptr; },
      [&] { emap_CompositionDelete(made, nullptr); }, {.limit = 5000, .newStride = 7});
}

} // namespace
