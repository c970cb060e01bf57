// Overlay annotation objects and their callback data: blocks the object commands lay out come back
// from the viewer as callback data and decode into the elements sent; the words of every kind;
// blocks that cannot be decoded; the element and identifier queries; commands refused before
// anything is sent; style records refused with their codes.
#include "evue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "eant_element.h"
#include "eant_group.h"
#include "eant_info.h"
#include "eant_shape.h"
#include "eant_style.h"
#include "eant_symbol.h"
#include "eant_text.h"
#include "eant_vertex.h"
#include "emsc.h"
#include "evue_internal.h"
#include "fake_viewer.h"
#include "font_testing.h"
#include "taviron_testing.h"
#include "viewer_testing.h"

namespace {

namespace evue = taviron::evue;
using taviron::testing::ErrorSlot;
using taviron::testing::InProcessViewer;
using taviron::testing::Reported;
using taviron::testing::ReportedWarning;
using taviron::testing::ViewerBytes;
using Bytes = ViewerBytes::Bytes;

// The x and y values never coincide, so a swapped pair would show in the expected strings. They
// are exact binary fractions, so %g prints them unchanged. The polygon case uses four points; the
// polyline and the text along points take the first three.
const double kXs[4] = {1.5, 2.5, 3.5, 4.5};
const double kYs[4] = {10.25, 11.25, 12.25, 13.25};
// Sent as a group's members and compared with what decodes from its block.
const int32_t kIds[3] = {501, 502, 503};

void PutReal(Bytes &bytes, std::size_t at, double v) { ViewerBytes::PutReal(bytes, at, v); }
// A null string reads as an empty one, so the comparisons below do not tell the two apart.
std::string Str(const Eant_CharStr &s) { return s.data ? s.data : ""; }
// Gives the coordinate system number and the unit name, as in "3 other", or "none" for a null
// definition.
std::string Units(const Eant_CoordDefinition *units) {
  return units ? std::to_string(units->coordSys) + " " + Str(units->units) : "none";
}
// Narrows each 16-bit character to one byte, which is right for ASCII text alone; the texts sent
// here are ASCII. Null text gives an empty string.
std::string Utf8(const Eant_TextData *text) {
  std::string out;
  if (text && text->string.data)
    for (const char16_t *c = text->string.data; *c; ++c) out += static_cast<char>(*c);
  return out;
}
// The points of vector data as "x,y x,y".
std::string Points(const Eant_VectorData *data) {
  // A missing or empty list gives "none" instead of reading parts[0]. Just the first part is read,
  // so a point in a second part would go unnoticed.
  if (!data || !data->coords || data->coords->count < 1) return "none";
  const Egda_BaseData &part = *data->coords->parts[0];
  std::string out;
  // Each column is one point, x then y, and pitch is the step from one column to the next. It is
  // applied to origin before the cast to double, so it must not be counted in doubles.
  for (int32_t i = 0; i < part.columns; ++i) {
    const auto *column = reinterpret_cast<const double *>(part.origin + static_cast<std::ptrdiff_t>(i) * part.pitch);
    char text[64];
    // The separator is left out before the first point. Two %g values of at most 13 characters
    // each, with the comma, the space and the terminator, fit well inside 64.
    std::snprintf(text, sizeof text, "%s%g,%g", i ? " " : "", column[0], column[1]);
    out += text;
  }
  return out;
}

// What a callback function decoded.
struct Decoded {
  // Set by Deliver before the callback runs; the other two fields are filled by the callback. The
  // test that reads data also has to free it.
  Eant_AnnotationInfo *info = nullptr;
  Evue_AnnotationCallbackData *data = nullptr;
  ErrorSlot err;
};
// Runs inside the dispatch, while the block still lies in the message. The decoder's error goes
// into the caller's slot and not into the callback's own report argument, so the test can look at
// it later. Deliver expects 1 back from the dispatch.
int32_t DecodeCallback(int32_t, int32_t, void *block, int32_t count, void *clientData, Eerr_ErrorReport **) {
  auto *decoded = static_cast<Decoded *>(clientData);
  decoded->data = evue_AnnotationCallbackDataGet(block, count, decoded->info, &decoded->err);
  return 1;
}

// Fixture giving each test an annotation info, an in-process viewer and an open connection. Tests
// send a command, take it back with Echo and decode it through Deliver or directly. Replies come
// from reply_, which a test sets before the call that is to receive it.
class ViewerOverlay : public taviron::testing::FolderTest {
protected:
  // The annotation info lends its measuring drawing (texts need one); it and the renderer it
  // starts are made before the heap is counted.
  static void SetUpTestSuite() { fonts_ = new taviron::testing::GalaxyFonts; }
  // The fonts are shared by the whole suite, so they go after its last test, and the pointer is
  // cleared with them.
  static void TearDownTestSuite() {
    delete fonts_;
    fonts_ = nullptr;
  }
  // The order matters: what is made before FolderTest::SetUp stays out of the heap count, and what
  // is made after it must be released before FolderTest::TearDown.
  void SetUp() override {
    info_ = eant_AnnotationInfoCreate(nullptr, nullptr);
    ASSERT_NE(info_, nullptr);
    // Called for its effect: it leaves the drawing in info_->fakeDrawing, which the next check
    // relies on.
    eant_GetFakeEevgDrawing(info_, nullptr, nullptr);
    ASSERT_NE(info_->fakeDrawing, nullptr);
    // The fonts a text is measured with are loaded once for the process.
    Evue_OvrObject text{};
    // With one point in x[0], the two alignments are x[1] and x[2] and the height is x[3], so this
    // gives the text a height of 1.
    text.kind = 21, text.type = EVUE_OVR_TEXT, text.count = 1, text.x[3] = 1.0;
    text.scaleCoordSys = 4, text.positionCoordSys = 3;
    std::strcpy(text.text, "fonts");
    // Decoding a text once here makes the font loading happen ahead of the heap count. The record
    // itself is of no further use and is freed at once.
    Evue_AnnotationCallbackData *data = evue_AnnotationCallbackDataGet(&text, EVUE_OVR_OBJECT_SIZE, info_, nullptr);
    ASSERT_NE(data, nullptr);
    evue_AnnotationCallbackDataFree(&data);
    FolderTest::SetUp();
    // The command is ignored and reply_ is read anew for each command, so a test changes the
    // answer by assigning reply_, without a new viewer.
    viewer_ = std::make_unique<InProcessViewer>([this](const Bytes &) { return ViewerBytes::Messages{reply_}; });
    connection_ = evue_Open(nullptr, nullptr);
    ASSERT_NE(connection_, nullptr);
  }
  // Mirrors SetUp: the connection closes while its viewer still exists, both are gone before the
  // base class checks the heap, and the info, made before the count, is freed after it.
  void TearDown() override {
    evue_Close(connection_, nullptr);
    viewer_.reset();
    FolderTest::TearDown();
    eant_AnnotationInfoFree(&info_);
  }
  // The last command sent, as the viewer sends it back as callback data of the kind.
  Bytes Echo(int32_t kind) const {
    // The expectation does not stop the test, so the return below is needed to keep back() from
    // running on an empty list.
    EXPECT_FALSE(viewer_->commands.empty());
    if (viewer_->commands.empty()) return {};
    // A copy, so the block stays as it was when later commands are sent or the list is cleared.
    Bytes block = viewer_->commands.back();
    // Byte 204 holds the callback kind; the rest of the command is left exactly as it was sent.
    ViewerBytes::Put(block, 204, kind);
    return block;
  }
  // The block delivered to a callback function in a callback message, decoded there.
  void Deliver(const Bytes &block, Decoded *decoded) const {
    // The info has to be in place before the dispatch, because DecodeCallback uses it there.
    decoded->info = info_;
    // The viewer's message names the function by this handle, so registration comes before the
    // message is built.
    const int32_t handle = evue::RegisterCallback(DecodeCallback, decoded);
    // The last word is the size of the block, which the callback receives as its count.
    Bytes message = ViewerBytes::Message(EVUE_MSG_CALLBACK, {1, 2, handle, 3, static_cast<int32_t>(block.size())});
    message.insert(message.end(), block.begin(), block.end());
    // Byte 4 holds the length of the whole message. It is written again here because the block was
    // appended after the header was made.
    ViewerBytes::Put(message, 4, static_cast<int32_t>(message.size()));
    EXPECT_EQ(evue::Dispatch(message.data(), static_cast<int64_t>(message.size())), 1);
  }
  static inline taviron::testing::GalaxyFonts *fonts_ = nullptr;
  Eant_AnnotationInfo *info_ = nullptr;
  std::unique_ptr<InProcessViewer> viewer_;
  Evue_Connection *connection_ = nullptr;
  // A plain 204-byte answer that serves the tests which send commands without looking at the
  // reply.
  Bytes reply_ = ViewerBytes::Feedback(204, {});
};

// ---- Round trips: each element type, created, echoed as callback data and decoded

struct RoundTrip {
  const char *name;
  // Sends the object over the given connection; the test then reads the command the viewer
  // recorded.
  std::function<void(Evue_Connection *)> create;
  int32_t elmType;
  // Turns the decoded element's own fields into one string, so a single comparison with expected
  // covers them together.
  std::function<std::string(const Eant_Element &)> geometry;
  std::string expected;
  bool scaleUnits = true; // the type's keyword list takes its scale units
};

// Makes a function that sends one object with the identity and units that the round trip test
// checks for each row: id 77, its name and description, scale units "4 other" and position units
// "3 other". The remaining arguments depend on the type.
#define CREATE(type, ...)                                                                                              \
  [](Evue_Connection *c) {                                                                                             \
    evue_CreateOVRObject(c, 11, 77, "object", "sent and echoed", 4, "other", 3, "other", type, __VA_ARGS__);         \
  }

// %g drops trailing zeros, so 2.0 is written as "2" and 0.25 stays "0.25" in the expected strings.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}
// A null coordinate shows as "none", so a missing centre fails the comparison instead of crashing
// it.
std::string Coord(const Eevg_Coord *c) { return c ? Number(c->x) + "," + Number(c->y) : "none"; }

// Within a row the values mostly differ from one another, so fields decoded in the wrong order
// change the string. The cast in each geometry function must match the row's elmType, since info
// carries no type of its own.
const RoundTrip kRoundTrips[] = {
    {"symbol", CREATE(EVUE_OVR_SYMBOL, 4, 1.5, 10.25, 2.0, 0.5, 9), EANT_SYMBOL,
     [](const Eant_Element &e) {
       const auto &s = *static_cast<const Eant_Symbol *>(e.info);
       // The colour is sent as the last argument, 9, and comes back as two fields: the flag 1 and
       // the colour 9.
       return Coord(s.center) + " " + Number(s.scale) + " " + Number(s.orientation) + " " + std::to_string(s.symbolData) +
              " " + std::to_string(s.colorOverrideFlag) + " " + std::to_string(s.overrideColor);
     },
     "1.5,10.25 2 0.5 4 1 9"},
    // x3 = -1.0: no override colour.
    {"symbol without override colour", CREATE(EVUE_OVR_SYMBOL, 4, 1.5, 10.25, 2.0, 0.5, -1), EANT_SYMBOL,
     [](const Eant_Element &e) {
       // Just the flag is compared, since the override colour has no meaning when the flag is 0.
       const auto &s = *static_cast<const Eant_Symbol *>(e.info);
       return std::to_string(s.colorOverrideFlag);
     },
     "0"},
    {"polyline", CREATE(EVUE_OVR_POLYLINE, 5, 3, kXs, kYs), EANT_POLYLINE,
     [](const Eant_Element &e) {
       const auto &p = *static_cast<const Eant_Polyline *>(e.info);
       // Three of the four points are sent, so a fourth in the result would mean the count was not
       // kept.
       return std::to_string(p.lineStyle) + " " + Points(p.coords);
     },
     "5 1.5,10.25 2.5,11.25 3.5,12.25", false},
    {"polygon", CREATE(EVUE_OVR_POLYGON, 6, 4, kXs, kYs), EANT_POLYGON,
     [](const Eant_Element &e) {
       const auto &p = *static_cast<const Eant_Polygon *>(e.info);
       // The four points come back as sent; no closing point is added to the polygon.
       return std::to_string(p.fillStyle) + " " + Points(p.coords);
     },
     "6 1.5,10.25 2.5,11.25 3.5,12.25 4.5,13.25", false},
    {"ellipse", CREATE(EVUE_OVR_ELLIPSE, 6, 1.5, 10.25, 4.0, 3.0, 0.25), EANT_ELLIPSE,
     [](const Eant_Element &e) {
       const auto &s = *static_cast<const Eant_Ellipse *>(e.info);
       return std::to_string(s.fillStyle) + " " + Coord(s.center) + " " + Number(s.semiMajorAxis) + " " +
              Number(s.semiMinorAxis) + " " + Number(s.orientation);
     },
     "6 1.5,10.25 4 3 0.25"},
    {"arc", CREATE(EVUE_OVR_ARC, 7, 1.5, 10.25, 4.0, 3.0, 0.25, 0.5, 1.75, 2), EANT_ARC,
     [](const Eant_Element &e) {
       const auto &s = *static_cast<const Eant_Arc *>(e.info);
       // The closing 2 is the arc type. It travels among the reals of the block and must come back
       // as an integer.
       return std::to_string(s.lineStyle) + " " + Coord(s.center) + " " + Number(s.semiMajorAxis) + " " +
              Number(s.semiMinorAxis) + " " + Number(s.orientation) + " " + Number(s.startAngle) + " " +
              Number(s.endAngle) + " " + std::to_string(s.type);
     },
     "7 1.5,10.25 4 3 0.25 0.5 1.75 2"},
    {"rectangle", CREATE(EVUE_OVR_RECTANGLE, 8, 1.5, 10.25, 4.0, 3.0, 0.25), EANT_RECTANGLE,
     [](const Eant_Element &e) {
       const auto &s = *static_cast<const Eant_Rectangle *>(e.info);
       return std::to_string(s.fillStyle) + " " + Coord(s.center) + " " + Number(s.width) + " " + Number(s.height) + " " +
              Number(s.orientation);
     },
     "8 1.5,10.25 4 3 0.25"},
    {"text at an origin", CREATE(EVUE_OVR_TEXT, 9, 1, kXs, kYs, 1, 2, 10.0, 0.5, "Main Street"), EANT_TEXT,
     [](const Eant_Element &e) {
       const auto &t = *static_cast<const Eant_Text *>(e.info);
       // With one point the text has an origin and no point list. The alignments 1 and 2 are
       // written side by side, giving "12".
       return std::to_string(t.textStyle) + " " + Coord(t.origin) + " " + Number(t.scale) + " " + Number(t.orientation) +
              " " + (t.alignment ? std::to_string(t.alignment->xalign) + std::to_string(t.alignment->yalign) : "none") +
              " " + Utf8(t.text);
     },
     "9 1.5,10.25 10 0.5 12 Main Street"},
    {"text along points", CREATE(EVUE_OVR_TEXT, 9, 3, kXs, kYs, 0, 1, 12.5, 0.75, "River"), EANT_TEXT,
     [](const Eant_Element &e) {
       const auto &t = *static_cast<const Eant_Text *>(e.info);
       // With three points the same command gives a text with coords, so Points is used here in
       // place of Coord. Alignments 0 and 1 give "01".
       return std::to_string(t.textStyle) + " " + Points(t.coords) + " " + Number(t.scale) + " " + Number(t.orientation) +
              " " + (t.alignment ? std::to_string(t.alignment->xalign) + std::to_string(t.alignment->yalign) : "none") +
              " " + Utf8(t.text);
     },
     "9 1.5,10.25 2.5,11.25 3.5,12.25 12.5 0.75 01 River"},
    {"group", CREATE(EVUE_OVR_GROUP, 3, kIds), EANT_GROUP, [](const Eant_Element &) { return std::string(); }, "", false},
};

TEST_F(ViewerOverlay, CallbackBlocksDecodeIntoTheElementsSent) {
  for (const RoundTrip &t : kRoundTrips) {
    SCOPED_TRACE(t.name);
    // Cleared so that a row whose command was not sent fails in Echo instead of decoding the
    // previous row's object.
    viewer_->commands.clear();
    t.create(connection_);
    Decoded decoded;
    Deliver(Echo(21), &decoded);
    EXPECT_NE(decoded.data, nullptr) << taviron::testing::Chain(decoded.err);
    // Goes on to the next row, so one type that fails to decode does not hide the results of the
    // others.
    if (!decoded.data) continue;
    EXPECT_EQ(decoded.data->kind, 21);
    const Eant_Element *e = decoded.data->word1.element;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->elmType, t.elmType);
    EXPECT_EQ(e->id, 77);
    EXPECT_EQ(Str(e->name), "object");
    EXPECT_EQ(Str(e->description), "sent and echoed");
    // The units are not checked for a group, whose command is followed by identifiers and not by
    // coordinates.
    if (t.elmType != EANT_GROUP) {
      EXPECT_EQ(Units(e->positionUnits), "3 other");
      // Polyline and polygon rows set scaleUnits to false and skip this check.
      if (t.scaleUnits) {
        EXPECT_EQ(Units(e->scaleUnits), "4 other");
      }
    }
    EXPECT_EQ(t.geometry(*e), t.expected);
    if (t.elmType == EANT_GROUP) {
      // For a group of kind 21, word1 is the element, word2 the number of members and word3 their
      // identifiers. The count is asserted first because the comparison below reads three entries.
      ASSERT_EQ(decoded.data->word2.value, 3);
      ASSERT_NE(decoded.data->word3.identifiers, nullptr);
      EXPECT_EQ(std::vector<int32_t>(decoded.data->word3.identifiers, decoded.data->word3.identifiers + 3),
                std::vector<int32_t>(kIds, kIds + 3));
    }
    evue_AnnotationCallbackDataFree(&decoded.data); // kind 21 frees its element
    EXPECT_EQ(decoded.data, nullptr);
  }
}

// Kinds 22, 23, 27 carry an identifier, 26 a list of them (the record's own copy), 28 an element
// that stays the caller's; kinds 24 and 25 free their element with the record; others their kind.
TEST_F(ViewerOverlay, CallbackKindsAndTheirWords) {
  // One group command serves the identifier kinds: its own id 77 is the single identifier, and its
  // three members are the list for kind 26.
  evue_CreateOVRObject(connection_, 11, 77, "o", "", 0, nullptr, 0, nullptr, EVUE_OVR_GROUP, 3, kIds);
  for (int32_t kind : {22, 23, 27}) {
    Decoded decoded;
    Deliver(Echo(kind), &decoded);
    ASSERT_NE(decoded.data, nullptr);
    EXPECT_EQ(decoded.data->kind, kind);
    EXPECT_EQ(decoded.data->word1.value, 77);
    evue_AnnotationCallbackDataFree(&decoded.data);
  }
  Bytes block = Echo(26);
  // Decoded directly and not through Deliver, so that the test owns the block and can overwrite it
  // afterwards. A list of identifiers decodes with a null info.
  Evue_AnnotationCallbackData *data = evue_AnnotationCallbackDataGet(block.data(), static_cast<int32_t>(block.size()), nullptr, nullptr);
  ASSERT_NE(data, nullptr);
  std::fill(block.begin(), block.end(), 0); // the block is reused: the identifiers stay
  // For kind 26 the count is in word1 and the list in word2, one word earlier than for a group of
  // kind 21.
  EXPECT_EQ(data->word1.value, 3);
  ASSERT_NE(data->word2.identifiers, nullptr);
  EXPECT_EQ(std::vector<int32_t>(data->word2.identifiers, data->word2.identifiers + 3), std::vector<int32_t>(kIds, kIds + 3));
  evue_AnnotationCallbackDataFree(&data);

  Decoded other;
  Deliver(Echo(99), &other);
  ASSERT_NE(other.data, nullptr);
  // An unknown kind is not an error: the record comes back with its kind and a null element.
  EXPECT_EQ(other.data->kind, 99);
  EXPECT_EQ(other.data->word1.element, nullptr);
  evue_AnnotationCallbackDataFree(&other.data);

  // A polyline replaces the group as the last command, so the Echo calls below carry a real
  // element.
  evue_CreateOVRObject(connection_, 11, 78, "p", "", 0, nullptr, 3, "other", EVUE_OVR_POLYLINE, 1, 2, kXs, kYs);
  for (int32_t kind : {24, 25}) {
    Decoded decoded;
    Deliver(Echo(kind), &decoded);
    ASSERT_NE(decoded.data, nullptr);
    evue_AnnotationCallbackDataFree(&decoded.data); // the fixture's heap check sees a leak
  }
  Decoded kept;
  Deliver(Echo(EVUE_OVR_KIND_KEPT), &kept);
  ASSERT_NE(kept.data, nullptr);
  // The pointer is taken out first, because freeing the record also clears kept.data.
  Eant_Element *element = kept.data->word1.element;
  evue_AnnotationCallbackDataFree(&kept.data);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->id, 78); // still there
  // With this kind the element outlives its record, so the caller has to free it.
  eant_ElementListFree(&element);
}

// Blocks that cannot be decoded give no record and "Error getting callback data".
TEST_F(ViewerOverlay, UndecodableBlocksAreRefused) {
  // The blocks made here are well formed; each case below spoils a copy of one of them in a single
  // respect.
  evue_CreateOVRObject(connection_, 11, 7, "o", "", 0, nullptr, 3, "other", EVUE_OVR_POLYLINE, 1, 3, kXs, kYs);
  const Bytes polyline = Echo(21);
  evue_CreateOVRObject(connection_, 11, 7, "o", "", 0, nullptr, 3, "other", EVUE_OVR_TEXT, 1, 1, kXs, kYs, 0, 0, 1.0, 0.0, "t");
  const Bytes text = Echo(21);
  evue_CreateOVRObject(connection_, 11, 7, "o", "", 0, nullptr, 3, "other", EVUE_OVR_SYMBOL, 1, 1.0, 2.0, 1.0, 0.0, 3);
  const Bytes symbol = Echo(21);
  evue_CreateOVRObject(connection_, 11, 7, "o", "", 0, nullptr, 3, "other", EVUE_OVR_ARC, 1, 1.0, 2.0, 1.0, 1.0, 0.0, 0.0,
                       1.0, 1);
  const Bytes arc = Echo(21);
  // A full-size block of zeros with just its type set, used where the identifier count at byte
  // 2080 is what is being tried.
  Bytes whole(EVUE_OVR_OBJECT_SIZE, 0);
  ViewerBytes::Put(whole, 192, EVUE_OVR_GROUP);
  // Works on a copy and grows it when the offset lies past the end, as an echoed command can be
  // shorter than a full block.
  auto with = [](Bytes b, std::size_t at, int32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    ViewerBytes::Put(b, at, v);
    return b;
  };
  auto withReal = [](Bytes b, std::size_t at, double v) {
    PutReal(b, at, v);
    return b;
  };
  auto cut = [](Bytes b, std::size_t size) {
    b.resize(size);
    return b;
  };
  Bytes unterminated = text;
  // The text field takes bytes 1824 to 2079. Filling all 256 leaves no zero within it.
  std::memset(&unterminated[1824], 'x', 256);
  // Offsets: type 192, kind 204, point count 216, x from 224, y from 1024, identifier count 2080,
  // identifiers from 2084. A block of 207 bytes lacks the last byte of its kind. The 101 points
  // case is grown to 2084 bytes, so the count is refused and not the length. Three identifiers
  // need 12 bytes where the cut block has 8. The colour is x[3] and the arc type x[6]; 1e12 does
  // not fit in an int32.
  const struct {
    const char *name;
    Bytes block;
  } blocks[] = {
      {"shorter than its kind", cut(polyline, 207)},
      {"empty", {}},
      {"101 points", with(with(polyline, 216, 101), 2080, 0)},
      {"negative points", with(polyline, 216, -1)},
      {"points past the block", cut(polyline, 1024 + 8 * 2)},
      {"group of 201", with(with(whole, 204, 21), 2080, 201)},
      {"identifiers of 201", with(with(whole, 204, 26), 2080, 201)},
      {"identifiers past the block", cut(with(with(whole, 204, 26), 2080, 3), 2084 + 8)},
      {"text without its terminator", unterminated},
      {"colour that is not a number", withReal(symbol, 224 + 24, std::numeric_limits<double>::quiet_NaN())},
      {"arc type past int32", withReal(arc, 224 + 48, 1e12)},
      {"type 8", with(polyline, 192, 8)},
  };
  for (const auto &b : blocks) {
    SCOPED_TRACE(b.name);
    ErrorSlot err;
    // The empty case passes a null pointer with a size of 0.
    EXPECT_EQ(evue_AnnotationCallbackDataGet(b.block.empty() ? nullptr : b.block.data(),
                                             static_cast<int32_t>(b.block.size()), nullptr, &err),
              nullptr);
    EXPECT_TRUE(Reported(err, "evue_AnnotationCallbackDataGet", 1, "Error getting callback data"));
  }
  // A text's two alignments, height and orientation follow its points in x, which holds 100: a
  // text of 96 points decodes, one of more would take its orientation from y.
  evue_CreateOVRObject(connection_, 11, 7, "o", "", 4, "other", 3, "other", EVUE_OVR_TEXT, 1, 1, kXs, kYs, 0, 0, 1.0,
                       0.0, "t");
  // Unlike the earlier text, this one has scale units as well, since the 96-point case has to
  // decode in full.
  const Bytes scaled = Echo(21);
  // With 96 points the alignments are x[96] and x[97], the height x[98] and the orientation x[99],
  // the last place. With 97 the orientation would be x[100], which is byte 1024, the first y.
  for (int32_t points : {96, 97}) {
    SCOPED_TRACE(points);
    Bytes along = with(scaled, 216, points);
    for (int32_t i = 0; i < points; ++i) {
      PutReal(along, 224 + 8 * i, 10.0 * i);
      PutReal(along, 1024 + 8 * i, 0.5 + i);
    }
    PutReal(along, 224 + 8 * points, EEVG_LEFT);
    PutReal(along, 224 + 8 * (points + 1), EEVG_BOTTOM);
    PutReal(along, 224 + 8 * (points + 2), 12.0);
    // Skipped for 97 points, where the write would land on the first y. That y stays 0.5, a value
    // that could be mistaken for an orientation.
    if (points + 3 < EVUE_OVR_POINTS) PutReal(along, 224 + 8 * (points + 3), 0.25);
    ErrorSlot err;
    Evue_AnnotationCallbackData *data =
        evue_AnnotationCallbackDataGet(along.data(), static_cast<int32_t>(along.size()), info_, &err);
    if (points <= EVUE_OVR_TEXT_POINTS) {
      ASSERT_NE(data, nullptr) << taviron::testing::Chain(err);
      const auto *t = static_cast<const Eant_Text *>(data->word1.element->info);
      // 0.25 proves the value came from x[99] and not from the y values, which begin with 0.5.
      EXPECT_EQ(t->orientation, 0.25);
      evue_AnnotationCallbackDataFree(&data);
    } else {
      EXPECT_EQ(data, nullptr);
      EXPECT_TRUE(Reported(err, "evue_AnnotationCallbackDataGet", 1, "Error getting callback data"));
      // Frees the record if the decoder returned one after all, as the expectation above does not
      // stop the test.
      evue_AnnotationCallbackDataFree(&data);
    }
  }
}

// Out of memory while decoding: a report and nothing left behind.
TEST_F(ViewerOverlay, DecodingSurvivesExhaustedMemory) {
  // A text with a name, description, both units and several points, so that decoding has many
  // separate allocations that can fail.
  evue_CreateOVRObject(connection_, 11, 7, "o", "d", 4, "other", 3, "other", EVUE_OVR_TEXT, 1, 3, kXs, kYs, 0, 1, 1.0, 0.0,
                       "t");
  const Bytes block = Echo(21);
  Evue_AnnotationCallbackData *made = nullptr;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        // The result is kept in made, outside the function, so that the second function can free
        // it.
        return (made = evue_AnnotationCallbackDataGet(block.data(), static_cast<int32_t>(block.size()), info_, e));
      },
      [&] { evue_AnnotationCallbackDataFree(&made); });
}

// The viewer's record of an object, from reply byte 8; none when the viewer has no such object.
TEST_F(ViewerOverlay, ElementByIdentifier) {
  evue_CreateOVRObject(connection_, 11, 77, "object", "", 0, nullptr, 3, "other", EVUE_OVR_POLYGON, 6, 4, kXs, kYs);
  const Bytes record = Echo(21);
  // An 8-byte header with the echoed object behind it. The length at byte 4 is then corrected to
  // cover both.
  Bytes reply = ViewerBytes::Feedback(8);
  reply.insert(reply.end(), record.begin(), record.end());
  ViewerBytes::Put(reply, 4, static_cast<int32_t>(reply.size()));
  reply_ = reply;
  ErrorSlot err;
  Eant_Element *element = evue_AnnotationGetElementByID(connection_, 11, nullptr, 77, &err);
  ASSERT_NE(element, nullptr) << taviron::testing::Chain(err);
  // The query is now the last command: 228 bytes, with the layer 11 at byte 8 and the wanted
  // identifier 77 at byte 200.
  ASSERT_EQ(viewer_->commands.back().size(), 228u);
  EXPECT_EQ(ViewerBytes::Get(viewer_->commands.back(), 0), 1064);
  EXPECT_EQ(ViewerBytes::Get(viewer_->commands.back(), 8), 11);
  EXPECT_EQ(ViewerBytes::Get(viewer_->commands.back(), 200), 77);
  EXPECT_EQ(element->id, 77);
  EXPECT_EQ(element->elmType, EANT_POLYGON);
  EXPECT_EQ(Points(static_cast<const Eant_Polygon *>(element->info)->coords), "1.5,10.25 2.5,11.25 3.5,12.25 4.5,13.25");
  // The element belongs to the caller, with no callback record around it.
  eant_ElementListFree(&element);

  // Reply byte 16 is byte 8 of the record, after the 8-byte header, the same place where a command
  // carries its layer.
  ViewerBytes::Put(reply_, 16, 0); // reply word 16 (the record's layer) 0: none
  EXPECT_EQ(evue_AnnotationGetElementByID(connection_, 11, nullptr, 77, &err), nullptr);
  EXPECT_TRUE(Reported(err, "evue_AnnotationGetElementByID", 1, "Error getting requested element from viewer"));

  reply_ = reply;
  // Keeps the header and the record up to byte 1024, where the y values start. The length is
  // rewritten to match, so the reply itself is consistent and the refusal comes from decoding the
  // record.
  reply_.resize(8 + 1024);
  ViewerBytes::Put(reply_, 4, static_cast<int32_t>(reply_.size())); // its points cut off
  EXPECT_EQ(evue_AnnotationGetElementByID(connection_, 11, nullptr, 77, &err), nullptr);
  EXPECT_TRUE(Reported(err, "evue_AnnotationCallbackDataGet", 1, "Error getting callback data"));

  // A reply of 12 bytes is too short for a record. It is reported as a warning by the query and
  // not by the decoder.
  reply_ = ViewerBytes::Feedback(12, {5});
  EXPECT_EQ(evue_AnnotationGetElementByID(connection_, 11, nullptr, 77, &err), nullptr);
  EXPECT_TRUE(ReportedWarning(err, "evue_SendQuery", 2, "Error Reading Pipe."));
}

TEST_F(ViewerOverlay, SelectedIdentifiersAreBoundedByTheReply) {
  const struct {
    const char *name;
    // count goes into byte 2080 and length is the size of the reply; the identifiers begin at byte
    // 2084. The 201 case has room for its 201 identifiers, so the count itself is refused. Five
    // identifiers need 20 bytes, and that reply holds 12.
    int32_t count, length;
    bool reported;
  } replies[] = {
      {"none", 0, 2084, false},
      {"201", 201, 2084 + 4 * 201, true},
      {"more than the reply holds", 5, 2084 + 12, true},
      {"negative", -2, 2084, true},
  };
  for (const auto &r : replies) {
    SCOPED_TRACE(r.name);
    reply_ = ViewerBytes::Feedback(r.length);
    ViewerBytes::Put(reply_, 2080, r.count);
    ErrorSlot err;
    // Starts at -1 so that the 0 checked below must have been written by the call, in the refused
    // cases too.
    int32_t count = -1;
    EXPECT_EQ(evue_AnnotationGetSelectedElementIDs(connection_, 11, &count, &err), nullptr);
    EXPECT_EQ(count, 0);
    // An empty selection also returns null, so the error slot is what tells it from a refused
    // reply.
    if (r.reported) {
      EXPECT_TRUE(ReportedWarning(err, "evue_SendQuery", 2, "Error Reading Pipe."));
    } else {
      EXPECT_FALSE(err);
    }
  }
}

// What no command can carry is refused and nothing is sent.
TEST_F(ViewerOverlay, CommandsWithoutALayoutSendNothing) {
  taviron::testing::CapturedOutput out;
  // Selection modes 2 and -1 are refused, as are sub-commands 18 and -1 below: values beyond each
  // end of the range.
  evue_SelectObjectByArea(connection_, 11, 2, 1, 2, 3, 4, 5, 6, 7, 8);
  evue_SelectObjectByArea(connection_, 11, -1, 1, 2, 3, 4, 5, 6, 7, 8);
  evue_OVRCommand(connection_, 11, 18, 1, 2);
  evue_OVRCommand(connection_, 11, -1, 1, 2);
  // A count above zero with a null array has nothing to copy. The three object calls leave out the
  // x values, the y values and the identifiers in turn.
  EXPECT_EQ(evue_CreateOVRObject(connection_, 11, 7, "o", "", 0, nullptr, 0, nullptr, EVUE_OVR_POLYLINE, 1, 3, nullptr, kYs), 0);
  EXPECT_EQ(evue_CreateOVRObject(connection_, 11, 7, "o", "", 0, nullptr, 0, nullptr, EVUE_OVR_TEXT, 1, 2, kXs, nullptr, 0, 0,
                                 1.0, 0.0, "t"),
            0);
  evue_ReplaceOVRObject(connection_, 11, 7, "o", "", 0, nullptr, 0, nullptr, EVUE_OVR_GROUP, 2, nullptr);
  // Checked once after the whole series, since the list keeps every command recorded since SetUp.
  EXPECT_TRUE(viewer_->commands.empty());
  EXPECT_NE(out.Err().find("evue_SelectObjectByArea: selection mode 2"), std::string::npos) << out.Err();
  EXPECT_NE(out.Err().find("evue_OVRCommand: sub-command 18"), std::string::npos) << out.Err();
  // A null connection does nothing.
  EXPECT_EQ(evue_CreateOVRObject(nullptr, 11, 7, "o", "", 0, nullptr, 0, nullptr, EVUE_OVR_GROUP, 0, nullptr), 0);
  evue_SelectOvrObject(nullptr, 1, 2);
  ErrorSlot err;
  // A query with an error slot reports the null connection, while the two commands above take no
  // slot and just do nothing.
  EXPECT_EQ(evue_AnnotationGetSelectorGroup(nullptr, 1, &err), 0);
  EXPECT_TRUE(Reported(err, "evue_AnnotationGetSelectorGroup", 1, "Invalid viewer connection"));
}

// ---- Style records refused with their codes, before anything is sent

using Call = std::function<int32_t(Evue_Connection *, Eerr_ErrorReport **)>;
// One refused record: the call that sends it, and the function, code and message expected in the
// report.
struct Refusal {
  const char *name;
  Call call;
  const char *reporter;
  int32_t code;
  const char *message;
};

void Set(Eant_CharStr &s, const char *text) { eant_CharStrCreate(text, &s, nullptr); }
// Makes a new reference on each call, also when used as a default argument below, so no two
// records share one.
Eant_Style *Reference(const char *node = "symbols.plb", const char *name = "star") {
  return eant_StyleSetValues(nullptr, node, name, 3, nullptr);
}

// A line style that can be sent, changed by the case.
Call Line(std::function<void(Eant_LineStyle &)> change) {
  // The record is built, changed, sent and freed within the call, so each case starts from fresh
  // values and leaves nothing on the heap.
  return [change](Evue_Connection *c, Eerr_ErrorReport **e) {
    Eant_LineStyle *s = eant_LineStyleCreate(nullptr);
    // Units are set and displayLine is off before the change runs, so the case's own change is
    // what gets the style refused.
    s->styleUnits = eant_CoordDefinitionSetValues(nullptr, 2, "points", nullptr);
    s->displayLine = 0;
    change(*s);
    const int32_t number = evue_CreateOVRLineStyle(c, 1, s, e);
    eant_LineStyleFree(&s);
    return number;
  };
}
// The units argument sets the first of the two unit names; the second stays "points". A null
// symbol gives a line symbol without its reference.
Eant_LineSymbol *LineSymbol(const char *units = "points", Eant_Style *symbol = Reference()) {
  return eant_LineSymbolSetValues(nullptr, 2, units, 2, "points", 1.0, 1.0, 0.0, 0, symbol, 0, -1, nullptr);
}
Call Fill(std::function<void(Eant_FillStyle &)> change) {
  return [change](Evue_Connection *c, Eerr_ErrorReport **e) {
    Eant_FillStyle *s = eant_FillStyleCreate(nullptr);
    // Runs before the send, so a pattern the case attaches is part of the style sent, and it is
    // freed along with the style.
    change(*s);
    const int32_t number = evue_CreateOVRFillStyle(c, 1, s, e);
    eant_FillStyleFree(&s);
    return number;
  };
}
// patternFill turns the pattern fill on. The other arguments let a case spoil its units or its
// symbol reference.
Eant_FillPattern *Pattern(int32_t patternFill, const char *units = "points", Eant_Style *symbol = Reference()) {
  return eant_FillPatternSetAllValues(nullptr, 0, 1, patternFill, 2, units, 2, "points", 1.0, 0.0, 0.0, symbol, 0, -1,
                                      nullptr);
}
Call Text(const char *font, const char *units = "points") {
  // Keeps the pointers and not copies of the strings, so the strings must live until the returned
  // call has run. A null font or null units leaves that field as created.
  return [font, units](Evue_Connection *c, Eerr_ErrorReport **e) {
    Eant_TextStyle *s = eant_TextStyleCreate(nullptr);
    if (units) s->styleUnits = eant_CoordDefinitionSetValues(nullptr, 2, units, nullptr);
    if (font) Set(s->fontName, font);
    const int32_t number = evue_CreateOVRTextStyle(c, 1, s, e);
    eant_TextStyleFree(&s);
    return number;
  };
}
Call Symbol(std::function<void(Eant_SymbolData &)> change) {
  return [change](Evue_Connection *c, Eerr_ErrorReport **e) {
    Eant_SymbolData *s = eant_SymbolDataCreate(nullptr);
    change(*s);
    const int32_t number = evue_CreateOVRSymbolStyle(c, 1, s, e);
    eant_SymbolDataFree(&s);
    return number;
  };
}

// 32 characters need 33 bytes with the terminator. This length is refused, while 31 is accepted at
// the end of the test.
const std::string k32(32, 'u');

TEST_F(ViewerOverlay, StyleRecordsAreRefusedWithTheirCodes) {
  const char *line = "Invalid input line style";
  const char *fill = "Invalid input fill style";
  // The code tells which part of the record was refused. For a line style: 1 the record or its
  // units, 2 and 3 the missing line and arrow parts, 4 and 5 the line symbol's units and
  // reference, 6 a symbol asked for but absent.
  const Refusal refusals[] = {
      {"null colour", [](auto c, auto e) { return evue_CreateOVRColor(c, 1, nullptr, e); }, "evue_CreateOVRColor", 1,
       "Invalid input color"},
      {"null line style", [](auto c, auto e) { return evue_CreateOVRLineStyle(c, 1, nullptr, e); }, "evue_CreateOVRLineStyle",
       1, line},
      {"line without units", Line([](Eant_LineStyle &s) { eant_CoordDefinitionFree(&s.styleUnits); }),
       "evue_CreateOVRLineStyle", 1, line},
      {"line units of 32", Line([](Eant_LineStyle &s) { Set(s.styleUnits->units, k32.c_str()); }), "evue_CreateOVRLineStyle",
       1, line},
      {"displayLine without lines", Line([](Eant_LineStyle &s) { s.displayLine = 1; }), "evue_CreateOVRLineStyle", 2, line},
      {"arrow end without arrowEnd", Line([](Eant_LineStyle &s) { s.endLineEnd = 3; }), "evue_CreateOVRLineStyle", 3, line},
      {"line symbol units of 32", Line([](Eant_LineStyle &s) { s.lineSymbol = LineSymbol(k32.c_str()); }),
       "evue_CreateOVRLineStyle", 4, line},
      {"line symbol without symbol", Line([](Eant_LineStyle &s) { s.lineSymbol = LineSymbol("points", nullptr); }),
       "evue_CreateOVRLineStyle", 5, line},
      {"line symbol name of 32", Line([](Eant_LineStyle &s) { s.lineSymbol = LineSymbol("points", Reference("n", k32.c_str())); }),
       "evue_CreateOVRLineStyle", 5, line},
      {"useSymbol without lineSymbol", Line([](Eant_LineStyle &s) { s.useSymbol = 1; }), "evue_CreateOVRLineStyle", 6, line},
      {"null fill style", [](auto c, auto e) { return evue_CreateOVRFillStyle(c, 1, nullptr, e); }, "evue_CreateOVRFillStyle",
       1, fill},
      {"pattern fill units of 32", Fill([](Eant_FillStyle &s) { s.pattern = Pattern(1, k32.c_str()); }),
       "evue_CreateOVRFillStyle", 2, fill},
      {"pattern fill without symbol", Fill([](Eant_FillStyle &s) { s.pattern = Pattern(1, "points", nullptr); }),
       "evue_CreateOVRFillStyle", 3, fill},
      {"pattern fill node of 32", Fill([](Eant_FillStyle &s) { s.pattern = Pattern(1, "points", Reference(k32.c_str())); }),
       "evue_CreateOVRFillStyle", 3, fill},
      {"patternFill without pattern fill",
       Fill([](Eant_FillStyle &s) {
         // A freshly created pattern has no pattern fill, so setting the flag asks for a part that
         // is not there.
         s.pattern = eant_FillPatternCreate(nullptr);
         s.pattern->patternFill = 1;
       }),
       "evue_CreateOVRFillStyle", 4, fill},
      {"fill without pattern", Fill([](Eant_FillStyle &s) { s.fill = 1; }), "evue_CreateOVRFillStyle", 5, fill},
      {"fontName of 32", Text(k32.c_str()), "evue_CreateOVRTextStyle", 1, "Invalid input text style"},
      {"no fontName", Text(nullptr), "evue_CreateOVRTextStyle", 1, "Invalid input text style"},
      {"text without units", Text("Arial", nullptr), "evue_CreateOVRTextStyle", 1, "Invalid input text style"},
      {"symbol with its own elements",
       Symbol([](Eant_SymbolData &s) {
         // The base symbol is valid here, so it is the element list beside it that gets the symbol
         // refused.
         s.baseSymbol = Reference();
         s.elementList = eant_GroupElementCreate(nullptr, nullptr);
       }),
       "evue_CreateOVRSymbolStyle", 1, "Invalid input symbol data"},
      {"symbol without base", Symbol([](Eant_SymbolData &) {}), "evue_CreateOVRSymbolStyle", 1, "Invalid input symbol data"},
      {"symbol name of 32", Symbol([](Eant_SymbolData &s) { s.baseSymbol = Reference("n", k32.c_str()); }),
       "evue_CreateOVRSymbolStyle", 1, "Invalid input symbol data"},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.name);
    ErrorSlot err;
    EXPECT_EQ(r.call(connection_, &err), -1);
    EXPECT_TRUE(Reported(err, r.reporter, r.code, r.message));
    // The list is not cleared between cases, so this also confirms that no earlier refusal sent
    // anything.
    EXPECT_TRUE(viewer_->commands.empty());
  }
  // The longest names that fit go out.
  ErrorSlot err;
  // The new style's number is the last word of the reply, at bytes 236 to 239.
  reply_ = ViewerBytes::Feedback(240);
  ViewerBytes::Put(reply_, 236, 21);
  // The temporary strings last until the end of the full expression, so the pointers Text keeps
  // are still valid when the call runs.
  EXPECT_EQ(Text(std::string(31, 'f').c_str(), std::string(31, 'u').c_str())(connection_, &err), 21);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  // A send that fails is reported and gives no number, whatever the reply area holds.
  viewer_->result = EVUE_STATUS_WRITE_ERROR;
  // The reply still holds 21 at byte 236, so -1 shows that the number is not read after a failed
  // send.
  EXPECT_EQ(Text("Arial")(connection_, &err), -1);
  EXPECT_TRUE(err);
  // This query gives 0 and not -1 when the send fails.
  EXPECT_EQ(evue_AnnotationGetElementSelector(connection_, 1, 2, &err), 0);
  EXPECT_TRUE(err);
}

} // namespace
