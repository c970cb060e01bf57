// Every sender of the display, view, layer, tool and hand-off commands against the viewer's own
// handler: the bytes each command carries (opcode, length, every field at its place, and every
// other byte as the area held it), and each query's results from its reply, from a reply too
// short for them, and after a failed send.
#include "evue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "eant_style.h"
#include "eant_symbol.h"
#include "eevg.h"
#include "emsc.h"
#include "evue_internal.h"
#include "fake_viewer.h"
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

// Filler for the command and reply areas before a call. It is not zero, so a sender that clears
// bytes its row does not list is caught as well as one that writes other data there. It is also
// not a value a reply built here would hold by default, since those bytes start at zero.
constexpr unsigned char kPattern = 0xA5;

// A field of a command or a reply: an int, a real or a text (with its terminator).
struct F {
  // Byte offset from the start of the message. The opcode sits at 0 and the length at 4, so the
  // fields in the tables start at 8 or later.
  int32_t at;
  // Tells which of the three members below carries the value; the other two keep their defaults
  // and are ignored.
  char kind; // 'i', 'r', 't'
  int32_t i = 0;
  double d = 0;
  std::string s = {};
};
// These three builders keep the kind and the member in step. Real passes a 0 for the integer
// member because the initialisation is positional and the real comes after it.
F Int(int32_t at, int32_t v) { return {at, 'i', v}; }
F Real(int32_t at, double v) { return {at, 'r', 0, v}; }
F Text(int32_t at, std::string v) { return {at, 't', 0, 0, std::move(v)}; }

// A reply of length bytes holding the fields.
Bytes Reply(int32_t length, const std::vector<F> &fields) {
  // Bytes that no field covers stay zero, unlike the areas, which hold the pattern. The length
  // also goes into the word at 4, which the readers compare their needs against. The text copy is
  // not checked against the vector, so the length given must cover the last text with its
  // terminator.
  Bytes bytes(static_cast<std::size_t>(length), 0);
  ViewerBytes::Put(bytes, 0, EVUE_OP_FEEDBACK);
  ViewerBytes::Put(bytes, 4, length);
  for (const F &f : fields) {
    if (f.kind == 'i') ViewerBytes::Put(bytes, static_cast<std::size_t>(f.at), f.i);
    if (f.kind == 'r') ViewerBytes::PutReal(bytes, static_cast<std::size_t>(f.at), f.d);
    if (f.kind == 't') std::memcpy(&bytes[static_cast<std::size_t>(f.at)], f.s.c_str(), f.s.size() + 1);
  }
  return bytes;
}

// Six significant digits without trailing zeros, so 1.0 prints as "1" and 1.5 as "1.5". Integers
// and reals can then share the same expected strings. The longest %g output fits well inside the
// 32 bytes.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}
// Turns a returned list into text and deletes it, so the caller must not use the list afterwards.
// A null list gives "null", while an empty entry stays visible between commas: the entries "a", ""
// and "c" give "a,,c".
std::string List(Estr_StringList *list) {
  if (!list) return "null";
  std::string out;
  for (int32_t i = 0; i < list->count; ++i) out += (i ? "," : "") + std::string(list->strings[i] ? list->strings[i] : "(null)");
  estr_StringListDelete(list, nullptr);
  return out;
}
// Copies the text before freeing it, because the returned string must outlive the buffer that the
// query handed over. The caller must not touch the pointer again.
std::string Owned(char *text) {
  if (!text) return "null";
  std::string out(text);
  emsc_HeapFree(text);
  return out;
}
// Prints the count first and then the values, and frees the array: three values 5, 6 and 7 give
// "3: 5 6 7". The count is printed for a null array too, so "0: null" demands that a failed query
// clears its count as well as returning no array. A count left at the caller's -1 would read "-1:
// null".
template <class T> std::string Array(int32_t count, T *values) {
  std::string out = std::to_string(count) + ":";
  if (!values) return out + " null";
  for (int32_t i = 0; i < count; ++i) out += " " + Number(values[i]);
  emsc_HeapFree(values);
  return out;
}
// Joins the output integers of one call with single spaces, so a call with several results
// compares as one string.
std::string Ints(std::initializer_list<int32_t> values) {
  std::string out;
  for (int32_t v : values) out += (out.empty() ? "" : " ") + std::to_string(v);
  return out;
}

// Decides what the table test checks. A Fill row only writes its command into the area and must
// send nothing; a Send row must send one command; a Query row sends one too, and its results are
// compared for a good reply, a short reply and a failed send.
enum class Kind { Fill, Send, Query };

// One row of the table: a call with fixed arguments, the exact command it must lay out and, for
// queries, the texts its results must give. A new sender is covered by adding a row, with no
// change to the test that walks them.
struct Case {
  std::string name;
  // Makes the call and renders its results as text, so senders with very different outputs fit one
  // signature. Rows without results return an empty string.
  std::function<std::string(Evue_Connection *, Eerr_ErrorReport **)> call;
  // A length of 0 is a real expectation: the length word itself must be zero, and then only the
  // eight header bytes are compared.
  int32_t opcode, length;
  Kind kind;
  // Lists what the sender writes after the header. Any byte left out is expected to keep the
  // pattern, so an omitted field makes the row fail rather than pass unnoticed.
  std::vector<F> fields;
  // Queries: the reply, the results it gives, the results of a failed one, and whether a reply
  // too short for the results is reported.
  Bytes reply = {};
  // Compared with the text from the call when the full reply arrives; it is not looked at for Fill
  // and Send rows.
  std::string result = "";
  // Expected both when the reply is only a header and when the send fails, so the two cases must
  // leave the outputs in the same state.
  std::string failed = "";
  bool reportsShort = true;
};

// Picks of the table: functions the viewer may call back.
int32_t Picked(int32_t, int32_t, Egda_BaseData *, int32_t, void *, Eerr_ErrorReport **) { return 1; }
// The rows compare only the registration handle of this function and of the pick function above.
int32_t Tool(void *, Eerr_ErrorReport **) { return 2; }
// Its address is the client data. The registration in Cases and the calls in the pick rows must
// pass this same address along with the same function, since the rows expect the handle that came
// from the registration.
int gClientData = 5;

// Distinct values, so two swapped coefficients are noticed. Coefficient k is expected at 16 + 8 *
// k, which puts the last one, 6, at 56.
const double kCoefficients[6] = {1, 2, 3, 4, 5, 6};
// Two reals for each vertex, which makes four vertices. VertexFields reads 2 * count of them, so a
// row must not ask for more than 4.
const double kVertices[8] = {1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5};

// The fields of count vertices, packed from 648 on at eight bytes for each real. Three vertices
// take the six reals at 648 to 688 and end at 696, which is the length the SelectorCreate row
// expects; in general the length is 648 + 16 * count.
std::vector<F> VertexFields(int32_t count) {
  std::vector<F> fields;
  for (int32_t i = 0; i < 2 * count; ++i) fields.push_back(Real(648 + 8 * i, kVertices[i]));
  return fields;
}
// Takes its first list by value so that it can append to a copy. The order of the fields does not
// matter to CheckCommand, which looks at each one at its own offset.
std::vector<F> Join(std::vector<F> a, const std::vector<F> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The display commands that name the display at 8 and send a fixed length.
struct DisplaySender {
  // Used as the name of the row, so it appears in the trace when a check fails.
  const char *name;
  // A plain function pointer is enough here because the senders in the table share one signature:
  // connection, number, error report.
  void (*function)(Evue_Connection *, int32_t, Eerr_ErrorReport **);
  int32_t opcode, length;
};
// Cases turns each entry into a Send row whose only field is the number 11 at 8. The rest of the
// length is checked as untouched: of the 212 bytes sent by DisplayRaise, for example, the 200
// after the number must still hold the pattern.
const DisplaySender kDisplaySenders[] = {
    {"SaveLayersInDisplay", evue_SaveLayersInDisplay, 16, 12},
    {"DestroyDisplay", evue_DestroyDisplay, 29, 12},
    {"ResetDisplay", evue_ResetDisplay, 30, 12},
    {"DisplayEnableRefresh", evue_DisplayEnableRefresh, 54, 212},
    {"DisplayDisableRefresh", evue_DisplayDisableRefresh, 55, 212},
    {"DisplayFitToScreen", evue_DisplayFitToScreen, 58, 212},
    {"DisplayEnableAutoFit", evue_DisplayEnableAutoFit, 59, 212},
    {"DisplayDisableAutoFit", evue_DisplayDisableAutoFit, 60, 212},
    {"FitToFrame", evue_FitToFrame, 61, 212},
    {"FitFrameToImage", evue_FitFrameToImage, 62, 212},
    {"DisplayForceLockToULCorner", evue_DisplayForceLockToULCorner, 63, 212},
    {"DisplayForceNotLockToULCorner", evue_DisplayForceNotLockToULCorner, 64, 212},
    {"DisplayUseUserPrefLockToULCorner", evue_DisplayUseUserPrefLockToULCorner, 65, 212},
    {"DisplayPreserveCenter", evue_DisplayPreserveCenter, 66, 212},
    {"DisplayRestoreCenter", evue_DisplayRestoreCenter, 67, 212},
    {"DisplayLower", evue_DisplayLower, 1079, 212},
    {"DisplayRaise", evue_DisplayRaise, 1080, 212},
    {"DisplayHide", evue_DisplayHide, 1083, 212},
    {"DisplayShow", evue_DisplayShow, 1084, 212},
    {"ShowLayerTools", evue_ShowLayerTools, 1030, 16},
    {"LayerClose", evue_LayerClose, 74, 16},
    {"Convolve_ClearTopLayerKernel", evue_Convolve_ClearTopLayerKernel, 1017, 12},
    {"Contrast_Adjust_Simple", evue_Contrast_Adjust_Simple, 11, 16},
    {"Contrast_Adjust_PiecewiseLinear", evue_Contrast_Adjust_PiecewiseLinear, 12, 16},
    {"Contrast_Adjust_GrTab", evue_Contrast_Adjust_GrTab, 13, 16},
    {"Contrast_Librarian", evue_Contrast_Librarian, 14, 16},
    {"SelectorDestroy", evue_SelectorDestroy, 110, 12},
    {"SelectorHideAll", evue_SelectorHideAll, 111, 212},
    {"SelectorShowAll", evue_SelectorShowAll, 112, 212},
    {"PickDestroy", evue_PickDestroy, 1029, 48},
};

// The link commands: the two displays at 8 and 12.
struct LinkSender {
  const char *name;
  // A std::function rather than a pointer, because some entries are lambdas that fix a state
  // argument or drop the error report.
  std::function<void(Evue_Connection *, int32_t, int32_t, Eerr_ErrorReport **)> function;
  int32_t opcode, length;
  Kind kind;
};
// The entries ending in 1 or 0 call a setter with a state and must give the same command as the
// matching enable or disable function. LinkSetBoxState with 7 sends 128 like LinkEnableBox, and
// with 0 it sends 129 like LinkDisableBox. The states 7, 1 and -1 show that a nonzero value of
// either sign means on. Where the length is 20, the last four bytes stay as they were.
const LinkSender kLinkSenders[] = {
    {"CreateScreenLink", evue_CreateScreenLink, 123, 20, Kind::Send},
    {"LinkCreate", evue_LinkCreate, 124, 20, Kind::Send},
    {"LinkKeepFixedToScreen", evue_LinkKeepFixedToScreen, 126, 20, Kind::Fill},
    {"LinkKeepFixedToData", evue_LinkKeepFixedToData, 127, 20, Kind::Fill},
    {"LinkEnableBox", evue_LinkEnableBox, 128, 20, Kind::Send},
    {"LinkDisableBox", evue_LinkDisableBox, 129, 20, Kind::Send},
    {"LinkSetBoxState 1", [](auto c, int32_t a, int32_t b, auto e) { evue_LinkSetBoxState(c, a, b, 7, e); }, 128, 20, Kind::Send},
    {"LinkSetBoxState 0", [](auto c, int32_t a, int32_t b, auto e) { evue_LinkSetBoxState(c, a, b, 0, e); }, 129, 20, Kind::Send},
    {"LinkEnableAutoDelete", evue_LinkEnableAutoDelete, 130, 20, Kind::Send},
    {"LinkDisableAutoDelete", evue_LinkDisableAutoDelete, 131, 20, Kind::Send},
    {"LinkSetAutoDeleteState 1", [](auto c, int32_t a, int32_t b, auto e) { evue_LinkSetAutoDeleteState(c, a, b, 1, e); }, 130, 20, Kind::Send},
    {"LinkSetAutoDeleteState 0", [](auto c, int32_t a, int32_t b, auto e) { evue_LinkSetAutoDeleteState(c, a, b, 0, e); }, 131, 20, Kind::Send},
    {"LinkEnableAutoZoom", evue_LinkEnableAutoZoom, 137, 20, Kind::Send},
    {"LinkDisableAutoZoom", evue_LinkDisableAutoZoom, 138, 20, Kind::Send},
    {"LinkSetAutoZoomState 1", [](auto c, int32_t a, int32_t b, auto e) { evue_LinkSetAutoZoomState(c, a, b, -1, e); }, 137, 20, Kind::Send},
    {"LinkSetAutoZoomState 0", [](auto c, int32_t a, int32_t b, auto e) { evue_LinkSetAutoZoomState(c, a, b, 0, e); }, 138, 20, Kind::Send},
    {"SpectralLinkCreate", evue_SpectralLinkCreate, 139, 16, Kind::Send},
    {"SpectralLinkDisable", evue_SpectralLinkDisable, 140, 16, Kind::Send},
    {"SelectorHome", evue_SelectorHome, 113, 16, Kind::Send},
    {"CloseAoi", evue_CloseAoi, 50, 16, Kind::Send},
    {"SelectorRotBoxMarkCorner", [](auto c, int32_t a, int32_t b, auto) { evue_SelectorRotBoxMarkCorner(c, a, b); }, 1052, 16, Kind::Send},
    {"DisplayCopy", evue_DisplayCopy, 15, 16, Kind::Fill},
};

// ---- Overlay objects and styles

// The object header every create and replace sends.
std::vector<F> ObjectHeader(int32_t type, std::string name = "road", std::string description = "a road") {
  // The name field runs from 12 to 61 and the description from 62 to 111, 50 bytes each; the two
  // unit texts at 116 and 156 have 36 bytes each. The word at 196 is left out because group rows
  // do not write it, so the other rows add it themselves.
  return {Int(8, 11), Int(200, 7), Text(12, name), Text(62, description), Int(112, 3), Text(116, "meters"), Int(152, 2),
          Text(156, "points"), Int(192, type)};
}
// Values rising by 1 from the first. Steps of 1 from a start such as 1.5 or 1000.25 are exact in a
// double, so the checks can compare for equality.
std::vector<double> Series(int32_t count, double first) {
  std::vector<double> values;
  for (int32_t i = 0; i < count; ++i) values.push_back(first + i);
  return values;
}
// 150 points are more than the 100 that a command holds, which lets rows test the cut. The x
// values end at 150.5 and the y values start at 1000.25, so a mix-up of the two arrays can't give
// a matching command.
const std::vector<double> kXs = Series(150, 1.5), kYs = Series(150, 1000.25);
// The count sits at 216, x[i] at 224 + 8 * i and y[i] at 1024 + 8 * i, so there is room for 100 x
// values before the y values begin. The object rows without a text or members expect a length of
// 1028 + 8 * n: one point gives 1036, three give 1052 and 100 give 1828. The last four of those
// bytes stay untouched.
std::vector<F> PointFields(int32_t n) {
  std::vector<F> fields{Int(216, n)};
  for (int32_t i = 0; i < n; ++i) {
    fields.push_back(Real(224 + 8 * i, kXs[static_cast<std::size_t>(i)]));
    fields.push_back(Real(1024 + 8 * i, kYs[static_cast<std::size_t>(i)]));
  }
  return fields;
}
// The values in the x slots from the slot on.
std::vector<F> Slots(int32_t slot, std::initializer_list<double> values) {
  // Objects with one origin keep their other numbers in x slots the points do not use. Slots(1,
  // {4.0, 3.0, 0.25}) expects them at 232, 240 and 248, right after the origin's x at 224, while
  // the point count stays 1.
  std::vector<F> fields;
  for (double v : values) fields.push_back(Real(224 + 8 * slot++, v));
  return fields;
}
// Rising ids from 500, so that a member at the wrong place is seen by its value.
std::vector<int32_t> Members(int32_t count) {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < count; ++i) ids.push_back(500 + i);
  return ids;
}
// 50 more than the 200 members a create command takes, so the group row also tests the cut.
const std::vector<int32_t> kMembers = Members(250);
// The member count goes to 2080, behind the 256 bytes of the text field at 1824, and member i to
// 2084 + 4 * i. With 200 members the ids end at 2884.
std::vector<F> MemberFields(int32_t m) {
  std::vector<F> fields{Int(2080, m)};
  for (int32_t i = 0; i < m; ++i) fields.push_back(Int(2084 + 4 * i, kMembers[static_cast<std::size_t>(i)]));
  return fields;
}

// Records of the annotation model for the style commands, freed when they go.
void SetText(Eant_CharStr &s, const char *text) { eant_CharStrCreate(text, &s, nullptr); }
struct LineStyle {
  // Owned by this holder and freed in its destructor. Copying a holder would make two destructors
  // free the same record, so rows create it as a local variable and pass only the pointer on.
  Eant_LineStyle *s = eant_LineStyleCreate(nullptr);
  LineStyle() {
    SetText(s->styleName, "dashes");
    SetText(s->description, "a dashed line");
    // These units are expected as the number 2 at 112 and the text "points" at 116.
    s->styleUnits = eant_CoordDefinitionSetValues(nullptr, 2, "points", nullptr);
    // Each of these goes to a word of its own: the join to 216, the mark end to 220, the two line
    // ends to 224 and 228. The rows change startLineEnd themselves when they need another value.
    s->lineJoin = 1, s->markEnd = 2, s->startLineEnd = 0, s->endLineEnd = 1, s->displayLine = 1;
  }
  ~LineStyle() { eant_LineStyleFree(&s); }
};
struct FillStyle {
  // Same ownership as in LineStyle: one holder for one record, never copied.
  Eant_FillStyle *s = eant_FillStyleCreate(nullptr);
  FillStyle() {
    SetText(s->styleName, "fields");
    // With fill at 0 and no pattern set, this is the plain case. The row with a pattern fill
    // switches fill to 1 and adds the pattern; the trace values 1 and 6 are expected at 312 and
    // 316 in both.
    s->fill = 0, s->trace = 1, s->traceStyle = 6;
  }
  ~FillStyle() { eant_FillStyleFree(&s); }
};
// The symbol styles the line and pattern fills name.
Eant_Style *SymbolReference() { return eant_StyleSetValues(nullptr, "symbols.plb", "star", 3, nullptr); }

// Builds the rows for overlay objects, selection and styles. On failure the object creators must
// return 0, whereas the style creators must return -1. Several of the calls take no error report,
// and the rows for those that return a number set reportsShort to false.
std::vector<Case> OverlayCases() {
  using C = Evue_Connection *;
  using E = Eerr_ErrorReport **;
  // The new object's number comes back at 200, the same offset at which the command carried the
  // number 7.
  const Bytes created = Reply(204, {Int(200, 42)});
  // The two sides of the length limit. The 48 characters arrive whole, while the text of 49 is
  // expected as an empty string and not as a shortened one, although 49 characters and a
  // terminator would fill the 50 bytes exactly.
  const std::string name48(48, 'n'), name49(49, 'd');
  std::vector<Case> cases = {
      {"CreateOVRObject symbol, names of 48 and 49",
       [name48, name49](C c, E) {
         // After the type come the style number 4 for 196, the origin, and three numbers for the
         // slots 1 to 3. The last argument is the integer -1, yet its slot must hold the real
         // -1.0.
         return std::to_string(evue_CreateOVRObject(c, 11, 7, name48.c_str(), name49.c_str(), 3, "meters", 2, "points",
                                                    EVUE_OVR_SYMBOL, 4, 1.5, 1000.25, 2.0, 0.5, -1));
       },
       1053, 1036, Kind::Query,
       Join(Join(ObjectHeader(EVUE_OVR_SYMBOL, name48, ""), {Int(196, 4)}), Join(PointFields(1), Slots(1, {2.0, 0.5, -1.0}))),
       created, "42", "0", false},
      {"CreateOVRObject polyline of 150 points",
       [](C c, E) {
         // Only 100 of the 150 points go out, because x[100] would land on y[0] at 1024. The count
         // at 216 must say 100 as well, so that the receiver does not look for the rest.
         return std::to_string(evue_CreateOVRObject(c, 11, 7, "road", "a road", 3, "meters", 2, "points", EVUE_OVR_POLYLINE, 5,
                                                    150, kXs.data(), kYs.data()));
       },
       1053, 1828, Kind::Query, Join(Join(ObjectHeader(EVUE_OVR_POLYLINE), {Int(196, 5)}), PointFields(100)), created, "42",
       "0", false},
      {"CreateOVRObject polygon",
       [](C c, E) {
         // Three points fit whole: the length is 1028 + 24 = 1052, and x[3] onward must keep the
         // pattern.
         return std::to_string(evue_CreateOVRObject(c, 11, 7, "road", "a road", 3, "meters", 2, "points", EVUE_OVR_POLYGON, 6,
                                                    3, kXs.data(), kYs.data()));
       },
       1053, 1052, Kind::Query, Join(Join(ObjectHeader(EVUE_OVR_POLYGON), {Int(196, 6)}), PointFields(3)), created, "42", "0",
       false},
      {"CreateOVRObject ellipse",
       [](C c, E) {
         // Three numbers follow the origin. They sit in the x area, so they do not lengthen the
         // command: it stays at 1036, as for any single point.
         return std::to_string(evue_CreateOVRObject(c, 11, 7, "road", "a road", 3, "meters", 2, "points", EVUE_OVR_ELLIPSE, 6,
                                                    1.5, 1000.25, 4.0, 3.0, 0.25));
       },
       1053, 1036, Kind::Query,
       Join(Join(ObjectHeader(EVUE_OVR_ELLIPSE), {Int(196, 6)}), Join(PointFields(1), Slots(1, {4.0, 3.0, 0.25}))), created,
       "42", "0", false},
      {"CreateOVRObject arc",
       [](C c, E) {
         // Six numbers follow the origin, in the slots 1 to 6. The final argument is the integer 2
         // and must arrive as the real 2.0 at 272.
         return std::to_string(evue_CreateOVRObject(c, 11, 7, "road", "a road", 3, "meters", 2, "points", EVUE_OVR_ARC, 6, 1.5,
                                                    1000.25, 4.0, 3.0, 0.25, 0.5, 1.75, 2));
       },
       1053, 1036, Kind::Query,
       Join(Join(ObjectHeader(EVUE_OVR_ARC), {Int(196, 6)}), Join(PointFields(1), Slots(1, {4.0, 3.0, 0.25, 0.5, 1.75, 2.0}))),
       created, "42", "0", false},
      {"CreateOVRObject rectangle",
       [](C c, E) {
         // Same arguments and places as the ellipse; only the type at 192 tells the two commands
         // apart.
         return std::to_string(evue_CreateOVRObject(c, 11, 7, "road", "a road", 3, "meters", 2, "points", EVUE_OVR_RECTANGLE, 6,
                                                    1.5, 1000.25, 4.0, 3.0, 0.25));
       },
       1053, 1036, Kind::Query,
       Join(Join(ObjectHeader(EVUE_OVR_RECTANGLE), {Int(196, 6)}), Join(PointFields(1), Slots(1, {4.0, 3.0, 0.25}))), created,
       "42", "0", false},
      {"CreateOVRObject text at one origin",
       [](C c, E) {
         // Four numbers follow the points, starting at the slot after the last one, here slot 1.
         // The text goes to 1824 and fixes the length at 2084 however many points there are.
         return std::to_string(evue_CreateOVRObject(c, 11, 7, "road", "a road", 3, "meters", 2, "points", EVUE_OVR_TEXT, 8, 1,
                                                    kXs.data(), kYs.data(), 1, 2, 10.0, 0.0, "Main Street"));
       },
       1053, 2084, Kind::Query,
       Join(Join(ObjectHeader(EVUE_OVR_TEXT), {Int(196, 8), Text(1824, "Main Street")}),
            Join(PointFields(1), Slots(1, {1.0, 2.0, 10.0, 0.0}))),
       created, "42", "0", false},
      // The four values would pass x[99] and overwrite the first y values: the points stop at 96.
      {"CreateOVRObject text of 120 points",
       [](C c, E) {
         // With 96 points the four numbers take the slots 96 to 99, the last of the x area. The
         // text of 256 characters would need 257 bytes with its terminator, one more than its
         // field holds, and so it is expected empty rather than cut.
         return std::to_string(evue_CreateOVRObject(c, 11, 7, "road", "a road", 3, "meters", 2, "points", EVUE_OVR_TEXT, 8, 120,
                                                    kXs.data(), kYs.data(), 0, 1, 12.5, 0.75, std::string(256, 't').c_str()));
       },
       1053, 2084, Kind::Query,
       Join(Join(ObjectHeader(EVUE_OVR_TEXT), {Int(196, 8), Text(1824, "")}),
            Join(PointFields(96), Slots(96, {0.0, 1.0, 12.5, 0.75}))),
       created, "42", "0", false},
      {"CreateOVRObject group of 250",
       [](C c, E) {
         // A group has members in place of a style and points, so 196 and the area from 216 to
         // 2079 must stay untouched. The ids stop at 200, which gives 2084 + 800 + 4 = 2888 bytes.
         return std::to_string(evue_CreateOVRObject(c, 11, 7, "road", "a road", 3, "meters", 2, "points", EVUE_OVR_GROUP, 250,
                                                    kMembers.data()));
       },
       1053, 2888, Kind::Query, Join(ObjectHeader(EVUE_OVR_GROUP), MemberFields(200)), created, "42", "0", false},
      {"CreateOVRObject of an unknown type",
       [](C c, E) {
         // A type the sender does not know still goes out, as a bare header with length 0, and the
         // number in the reply is still returned. No fields can be listed because only eight bytes
         // are compared.
         return std::to_string(evue_CreateOVRObject(c, 11, 7, "road", "a road", 3, "meters", 2, "points", 8, 1, 2, 3));
       },
       1053, 0, Kind::Query, {}, Reply(204, {Int(200, 43)}), "43", "0", false},
      {"ReplaceOVRObject polyline",
       [](C c, E) {
         // The replace command uses the layout of the create command under another opcode. It has
         // no result, so the row is a Send.
         evue_ReplaceOVRObject(c, 11, 7, "road", "a road", 3, "meters", 2, "points", EVUE_OVR_POLYLINE, 5, 2, kXs.data(),
                               kYs.data());
         return std::string();
       },
       1054, 1044, Kind::Send, Join(Join(ObjectHeader(EVUE_OVR_POLYLINE), {Int(196, 5)}), PointFields(2))},
      {"ReplaceOVRObject group of 250",
       [](C c, E) {
         // Unlike the create command, replacing a group carries neither the members nor their
         // count: the length is 228 and the member area lies beyond it.
         evue_ReplaceOVRObject(c, 11, 7, "road", "a road", 3, "meters", 2, "points", EVUE_OVR_GROUP, 250, kMembers.data());
         return std::string();
       },
       1054, 228, Kind::Send, ObjectHeader(EVUE_OVR_GROUP)},
      {"SelectOvrObject", [](C c, E) { evue_SelectOvrObject(c, 11, 7); return std::string(); }, 1058, 228, Kind::Send,
       {Int(8, 11), Int(200, 7)}},
      {"DeselectOvrObject", [](C c, E) { evue_DeselectOvrObject(c, 11, 7); return std::string(); }, 1059, 228, Kind::Send,
       {Int(8, 11), Int(200, 7)}},
      {"SelectObjectByArea 0",
       [](C c, E) { evue_SelectObjectByArea(c, 11, 0, 1.5, 1000.25, 9, 9, 9, 9, 9, 9); return std::string(); }, 1060, 1036,
       Kind::Send, Join({Int(8, 11), Int(208, 0)}, PointFields(1))},
      {"SelectObjectByArea 1",
       [](C c, E) {
         // Mode 1 sends all four corners, which gives 1028 + 32 = 1060 bytes. In the mode 0 row
         // above, only the first point goes out and the six 9s must not appear anywhere.
         evue_SelectObjectByArea(c, 11, 1, 1.5, 1000.25, 2.5, 1001.25, 3.5, 1002.25, 4.5, 1003.25);
         return std::string();
       },
       1060, 1060, Kind::Send, Join({Int(8, 11), Int(208, 1)}, PointFields(4))},
      {"DisableProperties", [](C c, E) { evue_DisableProperties(c, 11); return std::string(); }, 1061, 228, Kind::Send,
       {Int(8, 11)}},
      {"EnableProperties", [](C c, E) { evue_EnableProperties(c, 11); return std::string(); }, 1062, 228, Kind::Send,
       {Int(8, 11)}},
      {"OVRCommand 3", [](C c, E) { evue_OVRCommand(c, 11, 3, 5, 6); return std::string(); }, 1063, 228, Kind::Send,
       {Int(8, 11), Int(212, 3)}},
      {"OVRCommand 7", [](C c, E) { evue_OVRCommand(c, 11, 7, 5, -6); return std::string(); }, 1063, 244, Kind::Send,
       {Int(8, 11), Int(212, 7), Real(224, 5.0), Real(232, -6.0)}},
      {"CloseLayerNoSave", [](C c, E) { evue_CloseLayerNoSave(c, 11); return std::string(); }, 1065, 16, Kind::Send,
       {Int(8, 11)}},
      {"AnnotationGetElementSelector",
       [](C c, E e) { return std::to_string(evue_AnnotationGetElementSelector(c, 11, 7, e)); }, 1091, 20, Kind::Query,
       {Int(8, 11), Int(12, 7)}, Reply(20, {Int(16, 30)}), "30", "0"},
      {"AnnotationGetSelectorGroup", [](C c, E e) { return std::to_string(evue_AnnotationGetSelectorGroup(c, 11, e)); },
       1092, 20, Kind::Query, {Int(8, 11)}, Reply(20, {Int(16, 31)}), "31", "0"},
      {"AnnotationGetSelectedElementIDs",
       [](C c, E e) {
         // Starts at -1 so that the "0: null" of a failed query proves the count was set to 0 and
         // not just left alone.
         int32_t n = -1;
         int32_t *ids = evue_AnnotationGetSelectedElementIDs(c, 11, &n, e);
         return Array(n, ids);
       },
       1093, 228, Kind::Query, {Int(8, 11)}, Reply(2096, {Int(2080, 3), Int(2084, 5), Int(2088, 6), Int(2092, 7)}),
       "3: 5 6 7", "0: null"},
      // Styles
      {"CreateOVRColor",
       [](C c, E e) {
         // The colour components are expected as integers at 112, 116 and 120, and the opacity as
         // a real at 128. The four bytes between them, from 124, are padding before the real and
         // must stay untouched.
         Eant_Color *color = eant_ColorCreate(nullptr);
         SetText(color->styleName, "brick");
         color->red = 200, color->green = 60, color->blue = 30, color->opacity = 0.5;
         // The number is kept in a variable because the record has to be freed before the lambda
         // returns.
         const int32_t number = evue_CreateOVRColor(c, 11, color, e);
         eant_ColorFree(&color);
         return std::to_string(number);
       },
       1086, 144, Kind::Query,
       {Int(8, 11), Text(12, "brick"), Text(62, ""), Int(112, 200), Int(116, 60), Int(120, 30), Real(128, 0.5)},
       Reply(144, {Int(136, 12)}), "12", "-1"},
      {"CreateOVRLineStyle with one line",
       [](C c, E e) {
         // Only one of the two line parts is present. The missing one still gets its fields, with
         // 0.0 at 168 and -1 at 176, and so do the missing pattern, arrow and symbol. The length
         // is therefore 464 with or without them, and no old byte of the area passes for a value.
         LineStyle line;
         eant_LineCompositionCreate(1, &line.s->overLines, nullptr);
         eant_LineCompositionSetValues(&line.s->overLines, 0, 2.0, 5, nullptr);
         return std::to_string(evue_CreateOVRLineStyle(c, 11, line.s, e));
       },
       1087, 464, Kind::Query,
       {Int(8, 11), Text(12, "dashes"), Text(62, "a dashed line"), Int(112, 2), Text(116, "points"), Real(152, 2.0),
        Int(160, 5), Real(168, 0.0), Int(176, -1), Real(184, 1.0), Real(192, 0.0), Real(200, 0.0), Real(208, 0.0),
        Int(216, 1), Int(220, 2), Int(224, 0), Int(228, 1), Real(232, 0.0), Real(240, 0.0), Real(248, 0.0), Int(256, 0),
        Int(260, 0), Int(264, 1), Int(268, 0), Int(272, 4), Text(276, ""), Int(312, 4), Text(316, ""), Real(352, 0.0),
        Real(360, 0.0), Real(368, 0.0), Int(376, 0), Text(380, ""), Text(413, ""), Int(448, -1), Int(452, 0), Int(456, -1)},
       Reply(464, {Int(460, 13)}), "13", "-1"},
      {"CreateOVRLineStyle with every part",
       [](C c, E e) {
         // The counterpart of the row above: each optional part is set, with values that differ
         // from the defaults there where that matters. A field that is always sent as its default
         // is caught here.
         LineStyle line;
         eant_LineCompositionCreate(2, &line.s->overLines, nullptr);
         eant_LineCompositionSetValues(&line.s->overLines, 0, 2.0, 5, nullptr);
         eant_LineCompositionSetValues(&line.s->overLines, 1, 0.5, 8, nullptr);
         // The two pattern parts fill the four reals from 184 to 208, in the order 3.0, 1.5, 0.5,
         // 0.25.
         eevg_LinePatternSetValues(&line.s->linePattern, 0, 3.0, 1.5, nullptr);
         eevg_LinePatternSetValues(&line.s->linePattern, 1, 0.5, 0.25, nullptr);
         // Overrides the 0 set by LineStyle, and is expected at 224. The arrow end made next
         // supplies the three reals from 232 and the two words at 256 and 260.
         line.s->startLineEnd = 3;
         line.s->arrowEnd = eevg_ArrowEndCreate(nullptr);
         *line.s->arrowEnd = {0.5, 0.25, 6.0, 1, 0};
         line.s->useSymbol = 1;
         // The arguments appear in the command in this same order from 272 on. The symbol
         // reference among them becomes the texts at 380 and 413 and the number at 448.
         line.s->lineSymbol = eant_LineSymbolSetValues(nullptr, 2, "points", 3, "map", 1.5, 2.5, 3.5, 1, SymbolReference(), 1,
                                                       7, nullptr);
         return std::to_string(evue_CreateOVRLineStyle(c, 11, line.s, e));
       },
       1087, 464, Kind::Query,
       {Int(8, 11), Text(12, "dashes"), Text(62, "a dashed line"), Int(112, 2), Text(116, "points"), Real(152, 2.0),
        Int(160, 5), Real(168, 0.5), Int(176, 8), Real(184, 3.0), Real(192, 1.5), Real(200, 0.5), Real(208, 0.25),
        Int(216, 1), Int(220, 2), Int(224, 3), Int(228, 1), Real(232, 0.5), Real(240, 0.25), Real(248, 6.0), Int(256, 1),
        Int(260, 0), Int(264, 1), Int(268, 1), Int(272, 2), Text(276, "points"), Int(312, 3), Text(316, "map"),
        Real(352, 1.5), Real(360, 2.5), Real(368, 3.5), Int(376, 1), Text(380, "symbols.plb"), Text(413, "star"),
        Int(448, 3), Int(452, 1), Int(456, 7)},
       Reply(464, {Int(460, 14)}), "14", "-1"},
      {"CreateOVRFillStyle without pattern",
       [](C c, E e) {
         FillStyle fill;
         return std::to_string(evue_CreateOVRFillStyle(c, 11, fill.s, e));
       },
       1088, 328, Kind::Query,
       {Int(8, 11), Text(12, "fields"), Text(62, ""), Int(112, 0), Int(116, 0), Int(120, -1), Int(124, 0), Int(128, 4),
        Text(132, ""), Int(168, 4), Text(172, ""), Real(208, 1.0), Real(216, 0.0), Real(224, 0.0), Text(232, ""),
        Text(265, ""), Int(300, -1), Int(304, 0), Int(308, -1), Int(312, 1), Int(316, 6)},
       Reply(328, {Int(320, 15)}), "15", "-1"},
      {"CreateOVRFillStyle with a pattern fill",
       [](C c, E e) {
         FillStyle fill;
         // Set together with the pattern, so this row describes a style that is consistent in
         // itself.
         fill.s->fill = 1;
         // The numbers and texts after the null target go to the offsets from 116 to 308 in
         // argument order. The symbol reference takes the two texts at 232 and 265 and the number
         // at 300.
         fill.s->pattern = eant_FillPatternSetAllValues(nullptr, 0, 3, 1, 2, "points", 3, "map", 2.0, 0.5, 0.75,
                                                        SymbolReference(), 1, 9, nullptr);
         return std::to_string(evue_CreateOVRFillStyle(c, 11, fill.s, e));
       },
       1088, 328, Kind::Query,
       {Int(8, 11), Text(12, "fields"), Text(62, ""), Int(112, 1), Int(116, 0), Int(120, 3), Int(124, 1), Int(128, 2),
        Text(132, "points"), Int(168, 3), Text(172, "map"), Real(208, 2.0), Real(216, 0.5), Real(224, 0.75),
        Text(232, "symbols.plb"), Text(265, "star"), Int(300, 3), Int(304, 1), Int(308, 9), Int(312, 1), Int(316, 6)},
       Reply(328, {Int(320, 16)}), "16", "-1"},
      {"CreateOVRTextStyle",
       [](C c, E e) {
         Eant_TextStyle *text = eant_TextStyleCreate(nullptr);
         SetText(text->styleName, "labels");
         // 31 characters and the terminator take the 32 bytes from 149 to 180, just short of the
         // real at 184, and must arrive uncut.
         SetText(text->fontName, std::string(31, 'f').c_str());
         text->styleUnits = eant_CoordDefinitionSetValues(nullptr, 2, "points", nullptr);
         // Reals and integers alternate here, so the command has gaps where a real is aligned to
         // eight bytes, such as the one at 204 before the word at 208. CheckCommand expects those
         // gaps to keep the pattern.
         text->textSlant = 0.25, text->fillStyle = 4, text->underline = 1, text->underlineDist = 1.5;
         text->underlineStyle = 2, text->shadow = 1, text->textShadow = {0.5, -0.5, 3};
         const int32_t number = evue_CreateOVRTextStyle(c, 11, text, e);
         eant_TextStyleFree(&text);
         return std::to_string(number);
       },
       1089, 240, Kind::Query,
       {Int(8, 11), Text(12, "labels"), Text(62, ""), Int(112, 2), Text(116, "points"), Text(149, std::string(31, 'f')),
        Real(184, 0.25), Int(192, 4), Int(196, 1), Real(200, 1.5), Int(208, 2), Int(212, 1), Real(216, 0.5), Real(224, -0.5),
        Int(232, 3)},
       Reply(240, {Int(236, 17)}), "17", "-1"},
      {"CreateOVRSymbolStyle",
       [](C c, E e) {
         Eant_SymbolData *symbol = eant_SymbolDataCreate(nullptr);
         SetText(symbol->symbolName, "star");
         SetText(symbol->description, "five points");
         // The base symbol appears as its two texts at 112 and 145 and its number 3 at 180; the
         // new symbol's own number comes back at 184.
         symbol->baseSymbol = SymbolReference();
         const int32_t number = evue_CreateOVRSymbolStyle(c, 11, symbol, e);
         eant_SymbolDataFree(&symbol);
         return std::to_string(number);
       },
       1090, 188, Kind::Query,
       {Int(8, 11), Text(12, "star"), Text(62, "five points"), Text(112, "symbols.plb"), Text(145, "star"), Int(180, 3)},
       Reply(188, {Int(184, 18)}), "18", "-1"},
  };
  return cases;
}

// Puts the rows of all tables into one list. The path must name a file that exists, because the
// two OpenVectorLayer rows expect different commands for a file that is there and one that is not.
std::vector<Case> Cases(const std::string &existing) {
  using C = Evue_Connection *;
  using E = Eerr_ErrorReport **;
  // Longer than a 256-byte name field. The OpenAnnotationLayer row expects the first 255
  // characters and a terminator, so this field cuts a long text where the overlay names come out
  // empty.
  const std::string longName(300, 'n');
  std::vector<Case> cases;
  // The lambda captures the function pointer by value, so a row stays valid after the loop
  // variable is gone. The number 11 passed here is the one the row expects at 8.
  for (const DisplaySender &d : kDisplaySenders)
    cases.push_back({d.name, [f = d.function](C c, E e) { f(c, 11, e); return std::string(); }, d.opcode, d.length,
                     Kind::Send, {Int(8, 11)}});
  // The two different numbers, 11 and 22, show whether a sender swaps its arguments.
  for (const LinkSender &l : kLinkSenders)
    cases.push_back({l.name, [f = l.function](C c, E e) { f(c, 11, 22, e); return std::string(); }, l.opcode, l.length,
                     l.kind, {Int(8, 11), Int(12, 22)}});
  // Registered before the rows are built because the expected commands contain the handles. The
  // pick rows expect a call with the same function and data to send this very handle, and 0 at 16
  // in place of the client data pointer.
  const int32_t pick = evue::RegisterPick(Picked, &gClientData);
  const int32_t tool = evue::RegisterPickTool(Tool, &gClientData);
  // Several rows pin down how odd arguments are sent. CreateDisplay turns the parent -5 into 0,
  // CreateDisplayWithCanvas turns -2 into 0 but passes -3 on at 16, DisplayClose picks the opcode
  // 1082 for any nonzero flag such as 3, and SelectViewer sends a single space for a null name.
  // Rows whose length is 0 check the header alone.
  std::vector<Case> more = {
      // Displays
      {"CreateDisplay", [](C c, E e) { return std::to_string(evue_CreateDisplay(c, -5, 22, 33, 44, e)); }, 15, 28,
       Kind::Query, {Int(8, 0), Int(12, 22), Int(16, 33), Int(20, 44), Int(24, 0)}, Reply(28, {Int(24, 77)}), "77", "0"},
      {"CreateDisplayWithCanvas", [](C c, E e) { return std::to_string(evue_CreateDisplayWithCanvas(c, 11, -2, -3, 44, e)); },
       143, 28, Kind::Query, {Int(8, 11), Int(12, 0), Int(16, -3), Int(20, 44), Int(24, 0)}, Reply(28, {Int(24, 78)}), "78", "0"},
      {"CreateDisplayNamed", [](C c, E e) { return std::to_string(evue_CreateDisplayNamed(c, 11, 22, 33, 44, "main", e)); },
       1050, 284, Kind::Query, {Int(8, 11), Int(12, 22), Int(16, 33), Int(20, 44), Int(24, 0), Text(28, "main")},
       Reply(28, {Int(24, 79)}), "79", "0"},
      {"DisplayClose 0", [](C c, E e) { evue_DisplayClose(c, 11, 0, e); return std::string(); }, 1081, 212, Kind::Send, {Int(8, 11)}},
      {"DisplayClose 1", [](C c, E e) { evue_DisplayClose(c, 11, 3, e); return std::string(); }, 1082, 212, Kind::Send, {Int(8, 11)}},
      {"DisplayIsWorkspace", [](C c, E e) { return std::to_string(evue_DisplayIsWorkspace(c, 11, e)); }, 68, 16, Kind::Query,
       {Int(8, 11)}, Reply(16, {Int(12, 1)}), "1", "0", false},
      {"MenubarShow", [](C c, E e) { evue_MenubarShow(c, e); return std::string(); }, 120, 12, Kind::Send, {}},
      {"MenubarHide", [](C c, E e) { evue_MenubarHide(c, e); return std::string(); }, 121, 12, Kind::Send, {}},
      {"MenuUsePipe", [](C c, E e) { evue_MenuUsePipe(c, e); return std::string(); }, 122, 12, Kind::Send, {}},
      {"SelectViewer null", [](C c, E e) { return std::to_string(evue_SelectViewer(c, nullptr, e)); }, 1027, 212, Kind::Query,
       {Text(12, " ")}, Reply(12, {Int(8, 3)}), "3", "0"},
      {"SelectViewer", [](C c, E e) { return std::to_string(evue_SelectViewer(c, "second", e)); }, 1027, 212, Kind::Query,
       {Text(12, "second")}, Reply(12, {Int(8, 4)}), "4", "0"},
      // Frames, views and transforms
      {"DefineFrame", [](C c, E e) { evue_DefineFrame(c, 1, 2, 3, 4, 5, e); return std::string(); }, 17, 28, Kind::Send,
       {Int(8, 1), Int(12, 2), Int(16, 3), Int(20, 4), Int(24, 5)}},
      {"SetCanvasXY", [](C c, E e) { evue_SetCanvasXY(c, 11, 22, 33, e); return std::string(); }, 26, 284, Kind::Fill,
       {Int(24, 11), Int(8, 22), Int(12, 33)}},
      {"SetAffineTransform", [](C c, E e) { evue_SetAffineTransform(c, 11, kCoefficients, 22, e); return std::string(); }, 35,
       320, Kind::Send,
       {Int(8, 11), Int(12, 22), Real(16, 1), Real(24, 2), Real(32, 3), Real(40, 4), Real(48, 5), Real(56, 6)}},
      {"Layer_SetAffineMapTransform", [](C c, E e) { evue_Layer_SetAffineMapTransform(c, kCoefficients, e); return std::string(); },
       36, 320, Kind::Fill, {Int(12, 0), Real(16, 1), Real(24, 2), Real(32, 3), Real(40, 4), Real(48, 5), Real(56, 6)}},
      {"EnableTransform", [](C c, E e) { evue_EnableTransform(c, e); return std::string(); }, 37, 0, Kind::Fill, {}},
      {"DisableTransform", [](C c, E e) { evue_DisableTransform(c, e); return std::string(); }, 38, 0, Kind::Fill, {}},
      {"SetFrameLabel", [](C c, E e) { evue_SetFrameLabel(c, 11, "North", e); return std::string(); }, 39, 268, Kind::Send,
       {Int(8, 11), Text(12, "North")}},
      {"GetFrame",
       [](C c, E e) {
         // The outputs start at -1, a value found in neither the reply nor the failed result, so
         // "0 0 0 0" shows that the sender clears all four when it gets no usable reply.
         int32_t a = -1, b = -1, d = -1, f = -1;
         evue_GetFrame(c, 11, &a, &b, &d, &f, e);
         return Ints({a, b, d, f});
       },
       1001, 28, Kind::Query, {Int(8, 11)}, Reply(28, {Int(12, 1), Int(16, 2), Int(20, 3), Int(24, 4)}), "1 2 3 4", "0 0 0 0"},
      {"GetWindow",
       [](C c, E e) {
         // Same layout as GetFrame with another opcode; the number 12 and the results 5 to 8
         // differ from that row so that a mixed-up reply would be noticed.
         int32_t a = -1, b = -1, d = -1, f = -1;
         evue_GetWindow(c, 12, &a, &b, &d, &f, e);
         return Ints({a, b, d, f});
       },
       1002, 28, Kind::Query, {Int(8, 12)}, Reply(28, {Int(12, 5), Int(16, 6), Int(20, 7), Int(24, 8)}), "5 6 7 8", "0 0 0 0"},
      {"GetDisplayNumbers",
       [](C c, E e) {
         // The reply's count word is 0x00010003, but three numbers are expected: only its low 16
         // bits count. The three numbers from 12 on end at 24, exactly the length of the reply.
         int32_t n = -1;
         int32_t *numbers = evue_GetDisplayNumbers(c, &n, e);
         return Array(n, numbers);
       },
       1005, 12, Kind::Query, {}, Reply(24, {Int(8, 0x00010003), Int(12, 5), Int(16, 6), Int(20, 7)}), "3: 5 6 7", "0: null"},
      {"GetViewHandleFromNumber", [](C c, E e) { return std::to_string(evue_GetViewHandleFromNumber(c, 11, e)); }, 1006, 16,
       Kind::Query, {Int(8, 11)}, Reply(16, {Int(12, 90)}), "90", "0"},
      {"GetViewNumberFromHandle", [](C c, E e) { return std::to_string(evue_GetViewNumberFromHandle(c, 11, e)); }, 1007, 16,
       Kind::Query, {Int(12, 11)}, Reply(16, {Int(8, 91)}), "91", "0"},
      {"GetDisplayNames", [](C c, E e) { return List(evue_GetDisplayNames(c, 11, e)); }, 1008, 1300, Kind::Query, {Int(8, 11)},
       Reply(532, {Int(16, 2), Text(20, "one"), Text(276, "two")}), "one,two", "null"},
      {"CompositionBackground", [](C c, E e) { evue_CompositionBackground(c, "bg", 1.5, 2.5, 3.5, e); return std::string(); },
       1014, 288, Kind::Send, {Text(8, "bg"), Real(264, 1.5), Real(272, 2.5), Real(280, 3.5)}},
      {"ViewerToMap", [](C c, E e) { evue_ViewerToMap(c, 11, "text", 22, e); return std::string(); }, 1015, 272, Kind::Send,
       {Int(8, 11), Text(12, "text"), Int(268, 22)}},
      {"SetViewArea", [](C c, E e) { evue_SetViewArea(c, 11, 22, 5, 1.5, 2.5, 3.5, 4.5, e); return std::string(); }, 1035, 56,
       Kind::Send, {Int(48, 11), Int(8, 22), Int(12, 1), Real(16, 1.5), Real(24, 2.5), Real(32, 3.5), Real(40, 4.5)}},
      {"LayerUpdateRegion", [](C c, E e) { evue_LayerUpdateRegion(c, 11, 0, 1.5, 2.5, 3.5, 4.5, e); return std::string(); }, 75,
       56, Kind::Send, {Int(8, 11), Int(12, 0), Real(16, 1.5), Real(24, 2.5), Real(32, 3.5), Real(40, 4.5)}},
      {"ViewDumpState", [](C c, E e) { evue_ViewDumpState(c, 11, "v.state", e); return std::string(); }, 1048, 268, Kind::Send,
       {Int(8, 11), Text(12, "v.state")}},
      {"SessionDumpState", [](C c, E e) { evue_SessionDumpState(c, 11, "s.state", e); return std::string(); }, 1096, 268,
       Kind::Send, {Int(8, 11), Text(12, "s.state")}},
      {"ViewLoadState", [](C c, E e) { return std::to_string(evue_ViewLoadState(c, 11, "v.state", e)); }, 1049, 268,
       Kind::Query, {Int(8, 11), Text(12, "v.state")}, Reply(12, {Int(8, 1)}), "1", "0"},
      {"SessionLoadState", [](C c, E e) { return std::to_string(evue_SessionLoadState(c, 11, "s.state", e)); }, 1097, 268,
       Kind::Query, {Int(8, 11), Text(12, "s.state")}, Reply(12, {Int(8, 2)}), "2", "0"},
      {"GetScreenToMapTransform", [](C c, E e) { return Owned(evue_GetScreenToMapTransform(c, 11, 22, e)); }, 1075, 288,
       Kind::Query, {Int(20, 11), Int(24, 22)}, Reply(288, {Text(28, "screen")}), "screen", "null"},
      {"GetAffineTransform",
       [](C c, E e) {
         // The call has to finish before the loop below reads k, which is why the returned text is
         // taken into a variable first. The array starts at zero, and that is also what a failed
         // call must show.
         double k[6] = {};
         std::string text = Owned(evue_GetAffineTransform(c, 11, k, e));
         for (double v : k) text += " " + Number(v);
         return text;
       },
       1078, 320, Kind::Query, {Int(8, 11)},
       Reply(320, {Real(16, 1), Real(24, 2), Real(32, 3), Real(40, 4), Real(48, 5), Real(56, 6), Text(64, "affine")}),
       "affine 1 2 3 4 5 6", "null 0 0 0 0 0 0"},
      {"ConvertCanvasToMapCoords",
       [](C c, E e) {
         // The real results are expected at 24 and 32, behind the integers the command sent. The
         // row after this one goes the other way, with reals sent at those offsets and integer
         // results at 16 and 20.
         double x = -1, y = -1;
         evue_ConvertCanvasToMapCoords(c, 11, 22, 33, 44, &x, &y, e);
         return Number(x) + " " + Number(y);
       },
       1022, 40, Kind::Query, {Int(8, 11), Int(12, 22), Int(16, 33), Int(20, 44)}, Reply(40, {Real(24, 1.5), Real(32, 2.5)}),
       "1.5 2.5", "0 0"},
      {"ConvertMapToCanvasCoords",
       [](C c, E e) {
         // The results are integers here, so they go through Ints and start at -1 like the other
         // integer outputs.
         int32_t x = -1, y = -1;
         evue_ConvertMapToCanvasCoords(c, 11, 22, 1.5, 2.5, &x, &y, e);
         return Ints({x, y});
       },
       1023, 40, Kind::Query, {Int(8, 11), Int(12, 22), Real(24, 1.5), Real(32, 2.5)}, Reply(40, {Int(16, 3), Int(20, 4)}),
       "3 4", "0 0"},
      // Map compositions
      {"DisplayMapComposition",
       [](C c, E e) {
         // The 99 must not appear in the command, and the null text goes out as "none". The flag
         // -1 is expected as 0 at 40 and the 0 as 1 at 48, while 22 and 33 pass unchanged to 44
         // and 52.
         evue_DisplayMapComposition(c, 99, "comp.map", 11, nullptr, 1.5, 2.5, "short", 3.5, -1, 22, 0, 33, 4.5, 5.5, 6.5, e);
         return std::string();
       },
       72, 648, Kind::Send,
       {Text(136, "comp.map"), Int(8, 11), Text(392, "none"), Real(16, 1.5), Real(24, 2.5), Text(56, "short"), Real(32, 3.5),
        Int(40, 0), Int(44, 22), Int(48, 1), Int(52, 33), Real(112, 4.5), Real(120, 5.5), Real(128, 6.5)}},
      // Layers
      {"OpenAnnotationLayerForFileorMapCoords",
       [](C c, E e) { return std::to_string(evue_OpenAnnotationLayerForFileorMapCoords(c, 11, "a.ovr", 22, e)); }, 18, 276,
       Kind::Query, {Int(8, 11), Text(16, "a.ovr"), Int(272, 22)}, Reply(16, {Int(12, 100)}), "100", "0"},
      {"OpenAnnotationLayer long name",
       [longName](C c, E e) { return std::to_string(evue_OpenAnnotationLayer(c, 11, longName.c_str(), e)); }, 18, 276,
       Kind::Query, {Int(8, 11), Text(16, std::string(255, 'n')), Int(272, 0)}, Reply(16, {Int(12, 101)}), "101", "0"},
      {"OpenGrayScaleLayerWithStretch",
       [](C c, E e) { return std::to_string(evue_OpenGrayScaleLayerWithStretch(c, 11, "g.img", 22, 33, e)); }, 19, 280,
       Kind::Query, {Int(8, 11), Text(20, "g.img"), Int(16, 22), Int(276, 33)}, Reply(16, {Int(12, 102)}), "102", "0"},
      {"OpenGrayScaleLayer", [](C c, E e) { return std::to_string(evue_OpenGrayScaleLayer(c, 11, "g.img", 22, e)); }, 19, 280,
       Kind::Query, {Int(8, 11), Text(20, "g.img"), Int(16, 22), Int(276, 0)}, Reply(16, {Int(12, 103)}), "103", "0"},
      {"OpenPseudoColorLayer", [](C c, E e) { return std::to_string(evue_OpenPseudoColorLayer(c, 11, "p.img", 22, e)); }, 20,
       276, Kind::Query, {Int(268, 11), Text(8, "p.img"), Int(264, 22)}, Reply(276, {Int(272, 104)}), "104", "0"},
      {"OpenReliefLayer", [](C c, E e) { return std::to_string(evue_OpenReliefLayer(c, 11, "r.img", 22, 33, e)); }, 21, 280,
       Kind::Query, {Int(8, 11), Text(20, "r.img"), Int(16, 22), Int(276, 33)}, Reply(16, {Int(12, 105)}), "105", "0"},
      {"OpenTrueColorLayerWithStretch",
       [](C c, E e) { return std::to_string(evue_OpenTrueColorLayerWithStretch(c, 11, "t.img", 1, 2, 3, 44, e)); }, 22, 288,
       Kind::Query, {Int(20, 11), Text(28, "t.img"), Int(8, 1), Int(12, 2), Int(16, 3), Int(284, 44)},
       Reply(28, {Int(24, 106)}), "106", "0"},
      {"OpenTrueColorLayer", [](C c, E e) { return std::to_string(evue_OpenTrueColorLayer(c, 11, "t.img", 1, 2, 3, e)); }, 22,
       288, Kind::Query, {Int(20, 11), Text(28, "t.img"), Int(8, 1), Int(12, 2), Int(16, 3), Int(284, 0)},
       Reply(28, {Int(24, 107)}), "107", "0"},
      {"OpenVectorLayer with its file",
       [existing](C c, E e) { return std::to_string(evue_OpenVectorLayer(c, 11, "roads", existing.c_str(), 22, e)); }, 23, 532,
       Kind::Query, {Int(8, 11), Text(16, "roads"), Text(272, existing), Int(528, 22)}, Reply(16, {Int(12, 108)}), "108", "0"},
      {"OpenVectorLayer without",
       [existing](C c, E e) {
         // The path does not exist, so the file field at 272 must be empty although a name was
         // given. The layer is still requested and its number returned.
         return std::to_string(evue_OpenVectorLayer(c, 11, "roads", (existing + ".missing").c_str(), 22, e));
       },
       23, 532, Kind::Query, {Int(8, 11), Text(16, "roads"), Text(272, ""), Int(528, 22)}, Reply(16, {Int(12, 109)}), "109", "0"},
      {"CreateVectorLayer", [](C c, E e) { return std::to_string(evue_CreateVectorLayer(c, 11, "a", nullptr, "c", e)); }, 24,
       784, Kind::Query, {Int(8, 11), Text(16, "a"), Text(272, ""), Text(528, "c")}, Reply(16, {Int(12, 110)}), "110", "0"},
      {"SetLayerTmpFlag", [](C c, E e) { evue_SetLayerTmpFlag(c, 11, 22, e); return std::string(); }, 1037, 16, Kind::Send,
       {Int(8, 11), Int(12, 22)}},
      {"SaveLayer", [](C c, E) { evue_SaveLayer(c, 11); return std::string(); }, 1094, 12, Kind::Send, {Int(8, 11)}},
      {"SaveVectorLayerAs with %", [](C c, E e) { evue_SaveVectorLayerAs(c, "%s%n%d.shp", 11, e); return std::string(); }, 1095,
       268, Kind::Send, {Text(8, "%s%n%d.shp"), Int(264, 11)}},
      {"GetTopLayerHandle", [](C c, E e) { return std::to_string(evue_GetTopLayerHandle(c, 11, e)); }, 1032, 16, Kind::Query,
       {Int(8, 11)}, Reply(16, {Int(12, 111)}), "111", "0"},
      {"GetTopRasterLayerHandle", [](C c, E e) { return std::to_string(evue_GetTopRasterLayerHandle(c, 11, e)); }, 1033, 16,
       Kind::Query, {Int(8, 11)}, Reply(16, {Int(12, 112)}), "112", "0"},
      {"GetTopNonFrameLayerHandle", [](C c, E e) { return std::to_string(evue_GetTopNonFrameLayerHandle(c, 11, e)); }, 1074, 16,
       Kind::Query, {Int(8, 11)}, Reply(16, {Int(12, 113)}), "113", "0"},
      {"GetLayerNamesFromHandle", [](C c, E e) { return List(evue_GetLayerNamesFromHandle(c, 11, e)); }, 1034, 788,
       Kind::Query, {Int(12, 11)}, Reply(788, {Int(16, 3), Text(20, "a"), Text(276, ""), Text(532, "c")}), "a,,c", "null"},
      {"GetLayerHandlesFromView",
       [](C c, E e) {
         // The reply holds the count at 12 and the handles from 16 on; two handles make its length
         // 24.
         int32_t n = -1;
         int32_t *handles = evue_GetLayerHandlesFromView(c, 11, &n, e);
         return Array(n, handles);
       },
       1036, 16, Kind::Query, {Int(8, 11)}, Reply(24, {Int(12, 2), Int(16, 5), Int(20, 6)}), "2: 5 6", "0: null"},
      {"Convolve_SetTopLayerKernel",
       [](C c, E e) { evue_Convolve_SetTopLayerKernel(c, 11, "lib.klb", "3x3", e); return std::string(); }, 1016, 524,
       Kind::Send, {Int(8, 11), Text(12, "lib.klb"), Text(268, "3x3")}},
      {"ApplicationFunctionCommand",
       [](C c, E e) { evue_ApplicationFunctionCommand(c, 11, e, "fn", "arg", nullptr); return std::string(); }, 1066, 528,
       Kind::Send, {Int(8, 11), Int(12, 2), Text(16, "fn"), Text(272, "arg")}},
      {"ApplicationFunctionQuery", [](C c, E e) { return List(evue_ApplicationFunctionQuery(c, 11, e, "fn", nullptr)); }, 1067,
       272, Kind::Query, {Int(8, 11), Int(12, 1), Text(16, "fn")}, Reply(528, {Int(12, 2), Text(16, "x"), Text(272, "y")}),
       "x,y", "null", false},
      // Cursor and box
      {"SetCursorCoords", [](C c, E e) { evue_SetCursorCoords(c, 99, 11, 22, e); return std::string(); }, 103, 24, Kind::Fill,
       {Int(8, 11), Int(12, 22), Int(16, 1), Int(20, 1)}},
      {"SetCursorState", [](C c, E e) { evue_SetCursorState(c, 99, 11, e); return std::string(); }, 104, 24, Kind::Fill,
       {Int(16, 1), Int(20, 11)}},
      {"SetCursorColor", [](C c, E e) { evue_SetCursorColor(c, 99, 11, e); return std::string(); }, 100, 16, Kind::Fill,
       {Int(8, 11)}},
      {"GetCursorStatus",
       [](C c, E e) {
         // The last two results come out in the opposite order to the reply: the word at 20 goes
         // to the third output and the word at 16 to the fourth, so 1 2 3 4 in the reply reads "1
         // 2 4 3". Reading them in sequence would break this row.
         int32_t a = -1, b = -1, d = -1, f = -1;
         evue_GetCursorStatus(c, 99, &a, &b, &d, &f, e);
         return Ints({a, b, d, f});
       },
       105, 24, Kind::Query, {}, Reply(24, {Int(8, 1), Int(12, 2), Int(16, 3), Int(20, 4)}), "1 2 4 3", "0 0 0 0"},
      {"StartInquireCursor", [](C c, E e) { return std::to_string(evue_StartInquireCursor(c, 99, 11, e)); }, 1038, 32,
       Kind::Query, {Int(12, 11)}, Reply(12, {Int(8, 7)}), "7", "0"},
      {"SetBoxCoords", [](C c, E e) { evue_SetBoxCoords(c, 99, 11, 22, 33, 44, e); return std::string(); }, 115, 32, Kind::Send,
       {Int(8, 11), Int(12, 22), Int(16, 33), Int(20, 44), Int(24, 1), Int(28, 1)}},
      {"SetBoxState", [](C c, E e) { evue_SetBoxState(c, 99, 11, e); return std::string(); }, 116, 32, Kind::Send,
       {Int(24, 1), Int(28, 11)}},
      {"SetBoxColor", [](C c, E e) { evue_SetBoxColor(c, 99, 11, e); return std::string(); }, 100, 16, Kind::Send,
       {Int(8, 11), Int(12, 1)}},
      {"GetBoxStatus",
       [](C c, E e) {
         // As with the cursor, the last two words are exchanged: the fifth output takes the word
         // at 28 and the sixth the one at 24, which gives "1 2 3 4 6 5".
         int32_t v[6] = {-1, -1, -1, -1, -1, -1};
         evue_GetBoxStatus(c, 99, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], e);
         return Ints({v[0], v[1], v[2], v[3], v[4], v[5]});
       },
       117, 32, Kind::Query, {}, Reply(32, {Int(8, 1), Int(12, 2), Int(16, 3), Int(20, 4), Int(24, 5), Int(28, 6)}),
       "1 2 3 4 6 5", "0 0 0 0 0 0"},
      // Selectors
      {"SelectorCreate",
       [](C c, E e) { return std::to_string(evue_SelectorCreate(c, 11, 22, "sel", 33, 3, kVertices, "t1", nullptr, e)); }, 109,
       696, Kind::Query,
       Join({Int(12, 11), Int(16, 22), Int(20, 0), Text(24, "sel"), Int(280, 33), Int(284, 3), Text(288, "t1"), Text(544, "")},
            VertexFields(3)),
       Reply(12, {Int(8, 9)}), "9", "0", false},
      {"SelectorCreateAlt",
       [](C c, E e) {
         // The extra argument 55 goes to 20, where SelectorCreate sends 0. The null text comes
         // first here and second in the other row, so both text fields are tested empty and
         // filled.
         return std::to_string(evue_SelectorCreateAlt(c, 11, 22, 55, "sel", 33, 1, kVertices, nullptr, "t2", e));
       },
       109, 664, Kind::Query,
       Join({Int(12, 11), Int(16, 22), Int(20, 55), Text(24, "sel"), Int(280, 33), Int(284, 1), Text(288, ""), Text(544, "t2")},
            VertexFields(1)),
       Reply(12, {Int(8, 10)}), "10", "0", false},
      {"SelectorMove", [](C c, E e) { evue_SelectorMove(c, 11, 2, kVertices, e); return std::string(); }, 114, 680, Kind::Send,
       Join({Int(8, 11), Int(12, 0), Int(16, 0), Text(24, " "), Int(280, 0), Int(284, 2), Text(288, ""), Text(544, "")},
            VertexFields(2))},
      {"SelectorUpdate", [](C c, E e) { evue_SelectorUpdate(c, 11, 4, kVertices, e); return std::string(); }, 1051, 712,
       Kind::Send,
       Join({Int(8, 11), Int(12, 0), Int(16, 0), Text(24, " "), Int(280, 0), Int(284, 4), Text(288, ""), Text(544, "")},
            VertexFields(4))},
      {"SelectorGetVertices",
       [](C c, E) {
         // The call has no error report, so a failure shows only in the outputs. The array holds
         // two reals for each vertex, hence 2 * n; if the count were left at -1, the text would
         // begin with "-2:".
         int32_t n = -1;
         double *v = nullptr;
         evue_SelectorGetVertices(c, 11, &n, &v);
         return Array(2 * n, v);
       },
       1073, 648, Kind::Query, {Int(8, 11), Int(12, 0), Int(16, 0), Int(280, 0), Int(284, 0)},
       Reply(712, Join({Int(284, 4)}, VertexFields(4))), "8: 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5", "0: null", false},
      {"SelectorSetColor", [](C c, E e) { evue_SelectorSetColor(c, 11, 0.25, 0.5, 0.75, e); return std::string(); }, 100, 40,
       Kind::Send, {Int(8, 11), Real(16, 0.25), Real(24, 0.5), Real(32, 0.75)}},
      {"SelectorDisable", [](C c, E e) { evue_SelectorDisable(c, 11, e); return std::string(); }, 101, 16, Kind::Send,
       {Int(8, 11), Int(12, 0)}},
      {"SelectorEnable", [](C c, E e) { evue_SelectorEnable(c, 11, e); return std::string(); }, 101, 16, Kind::Send,
       {Int(8, 11), Int(12, 1)}},
      {"CreateNamedBoxSelector", [](C c, E e) { evue_CreateNamedBoxSelector(c, 1, 2, 3, 4, "box", e); return std::string(); },
       106, 280, Kind::Send, {Int(8, 1), Int(12, 2), Int(16, 3), Int(20, 4), Text(24, "box")}},
      {"CreateNamedCrosshairSelector",
       [](C c, E e) { evue_CreateNamedCrosshairSelector(c, 1, 2, "cross", e); return std::string(); }, 107, 272, Kind::Send,
       {Int(8, 1), Int(12, 2), Text(16, "cross")}},
      {"DestroyNamedSelector", [](C c, E e) { evue_DestroyNamedSelector(c, "abcd", e); return std::string(); }, 108, 13,
       Kind::Send, {Text(8, "abcd")}},
      {"SelectorSetArgs", [](C c, E e) { evue_SelectorSetArgs(c, 11, 22, e, "a", "b", nullptr); return std::string(); }, 1071,
       532, Kind::Send, {Int(8, 11), Int(12, 22), Int(16, 2), Text(20, "a"), Text(276, "b")}},
      {"SelectorGetArgs", [](C c, E e) { return List(evue_SelectorGetArgs(c, 99, 22, e, "a", nullptr)); }, 1072, 276,
       Kind::Query, {Int(12, 22), Int(16, 1), Text(20, "a")}, Reply(532, {Int(16, 2), Text(20, "x"), Text(276, "y")}), "x,y",
       "null", false},
      // Picks: the functions go as registration handles, the client data stays here
      {"PickCreate",
       [](C c, E e) { return std::to_string(evue_PickCreate(c, 11, 22, 33, Picked, &gClientData, e)); }, 1028, 48, Kind::Query,
       {Int(24, 11), Int(28, 22), Int(32, 33), Int(12, pick), Int(16, 0)}, Reply(12, {Int(8, 40)}), "40", "0"},
      {"PickToolCreate",
       [](C c, E e) { return std::to_string(evue_PickToolCreate(c, 11, 22, 33, Picked, &gClientData, Tool, e)); }, 1040, 48,
       Kind::Query, {Int(24, 11), Int(28, 22), Int(32, 33), Int(12, pick), Int(16, 0), Int(36, tool)},
       Reply(12, {Int(8, 41)}), "41", "0"},
      {"PickSetCoordType", [](C c, E e) { evue_PickSetCoordType(c, 11, 2, e); return std::string(); }, 1068, 48, Kind::Send,
       {Int(8, 11), Int(20, 2)}},
      // Areas of interest
      {"NewAoi", [](C c, E e) { return std::to_string(evue_NewAoi(c, 11, e)); }, 48, 272, Kind::Query, {Int(8, 11)},
       Reply(16, {Int(12, 3)}), "3", "0"},
      {"LoadAoi", [](C c, E e) { evue_LoadAoi(c, 11, 22, "a.aoi", e); return std::string(); }, 49, 272, Kind::Send,
       {Int(8, 11), Int(12, 22), Text(16, "a.aoi")}},
      {"GetAoi", [](C c, E e) { return Owned(evue_GetAoi(c, 11, 22, 33, e)); }, 51, 276, Kind::Query,
       {Int(8, 11), Int(12, 22), Int(16, 33)}, Reply(276, {Text(20, "aoi one")}), "aoi one", "null"},
      {"GetCurrentAoi",
       [](C c, E e) {
         // Both numbers start at -1, so the failed result "0 0" can't come from outputs left
         // untouched.
         int32_t a = -1, b = -1;
         evue_GetCurrentAoi(c, &a, &b, e);
         return Ints({a, b});
       },
       52, 276, Kind::Query, {}, Reply(16, {Int(8, 1), Int(12, 2)}), "1 2", "0 0"},
      {"GetAoiInView", [](C c, E e) { return std::to_string(evue_GetAoiInView(c, 11, e)); }, 53, 276, Kind::Query,
       {Int(8, 11)}, Reply(16, {Int(12, 4)}), "4", "0"},
      {"RefreshAreaOfInterest",
       [](C c, E e) {
         // Zeroed as a whole, so the description is null; the row expects an empty text for it at
         // 240.
         Evue_AOIData aoi{};
         aoi.identifier = 12;
         aoi.extent[0] = 1.5, aoi.extent[1] = 2.5, aoi.extent[2] = 3.5, aoi.extent[3] = 4.5;
         // The member is not const, hence the cast. The literal must not reach evue_AOIDataDelete,
         // and it does not: this record is a local variable and is never deleted.
         aoi.name = const_cast<char *>("fields");
         evue_RefreshAreaOfInterest(c, &aoi, e);
         return std::string();
       },
       141, 296, Kind::Send,
       {Int(292, 12), Real(8, 1.5), Real(16, 2.5), Real(24, 3.5), Real(32, 4.5), Text(40, "fields"), Text(240, "")}},
      // Lookup tables
      {"ReadLUTFile", [](C c, E e) { evue_ReadLUTFile(c, 99, 11, "x.lut", e); return std::string(); }, 45, 272, Kind::Fill,
       {Int(8, 11), Text(12, "x.lut")}},
      {"WriteLUTFile", [](C c, E e) { evue_WriteLUTFile(c, 99, 11, "y.lut", e); return std::string(); }, 46, 272, Kind::Fill,
       {Int(8, 11), Text(12, "y.lut")}},
      {"ReadBreakpointFile", [](C c, E e) { evue_ReadBreakpointFile(c, 11, 22, "b.bkp", e); return std::string(); }, 43, 272,
       Kind::Send, {Int(268, 11), Int(8, 22), Text(12, "b.bkp")}},
      {"WriteBreakpointFile", [](C c, E e) { evue_WriteBreakpointFile(c, 11, 22, "w.bkp", e); return std::string(); }, 44, 272,
       Kind::Send, {Int(268, 11), Int(8, 22), Text(12, "w.bkp")}},
      {"SetFunctionalLuts",
       [](C c, E e) {
         // Each table has room for 256 integers, from 16, 1040 and 2064, with the count behind
         // them at 3088. Only the first two entries of each are given, and the remaining 254 must
         // keep the pattern.
         const int32_t a[2] = {1, 2}, b[2] = {3, 4}, d[2] = {5, 6};
         evue_SetFunctionalLuts(c, 11, a, b, d, 2, e);
         return std::string();
       },
       1021, 3092, Kind::Send,
       {Int(8, 11), Int(16, 1), Int(20, 2), Int(1040, 3), Int(1044, 4), Int(2064, 5), Int(2068, 6), Int(3088, 2)}},
  };
  // The rows are independent of each other, since the test sets the reply and refills the areas
  // for each one, so their order does not matter.
  cases.insert(cases.end(), more.begin(), more.end());
  const std::vector<Case> overlay = OverlayCases();
  cases.insert(cases.end(), overlay.begin(), overlay.end());
  return cases;
}

// Gives each test a viewer inside the process and an open connection to it. A test sets reply_,
// makes a call on connection_, and looks at the call's results and at the commands the viewer
// recorded.
class ViewerCommands : public taviron::testing::FolderTest {
protected:
  void SetUp() override {
    FolderTest::SetUp();
    // The lambda captures this and reads reply_ when a command arrives, so assigning reply_ before
    // a call is all it takes to change the answer.
    viewer_ = std::make_unique<InProcessViewer>([this](const Bytes &) { return ViewerBytes::Messages{reply_}; });
    // Opened only after the viewer has been created, so there is something for the connection to
    // reach.
    connection_ = evue_Open(nullptr, nullptr);
    ASSERT_NE(connection_, nullptr);
  }
  void TearDown() override {
    // Runs in the reverse order of SetUp: the connection is closed while its viewer still exists,
    // and the folder goes last.
    evue_Close(connection_, nullptr);
    viewer_.reset();
    FolderTest::TearDown();
  }
  // Fills both areas with the pattern, then makes the call.
  std::string Call(const Case &c, Eerr_ErrorReport **err) {
    // Without this, bytes left by the previous row could pass for ones the sender wrote. The reply
    // area gets the pattern too, so a result taken from beyond the received reply would not look
    // like a plausible zero.
    std::memset(connection_->command, kPattern, EVUE_AREA_SIZE);
    std::memset(connection_->reply, kPattern, EVUE_AREA_SIZE);
    // The viewer adds each command to this list. Clearing it here lets the callers expect exactly
    // one entry.
    viewer_->commands.clear();
    return c.call(connection_, err);
  }
  std::unique_ptr<InProcessViewer> viewer_;
  Evue_Connection *connection_ = nullptr;
  // A reply with nothing but its header, which is enough for the senders that expect no results.
  Bytes reply_ = Reply(8, {});
};

// The bytes of a command against its row: the fields at their places, the rest as it was.
void CheckCommand(const Case &c, const Bytes &command) {
  SCOPED_TRACE(c.name);
  // The header is read next, so a shorter command must stop the check here.
  ASSERT_GE(command.size(), 8u);
  EXPECT_EQ(ViewerBytes::Get(command, 0), c.opcode);
  EXPECT_EQ(ViewerBytes::Get(command, 4), c.length);
  // A length word of 0 stands for a bare header of eight bytes. The size has to be right before
  // the fields are read, hence the assertion rather than an expectation.
  ASSERT_EQ(command.size(), static_cast<std::size_t>(c.length > 0 ? c.length : 8));
  // One mark for each byte of the command. The fields mark what they cover, and the loop at the
  // end examines the rest.
  std::vector<bool> listed(command.size(), false);
  for (const F &f : c.fields) {
    const auto at = static_cast<std::size_t>(f.at);
    // A text counts its terminator, so "main" covers five bytes. What follows the terminator
    // inside the same text field is not covered and must keep the pattern.
    std::size_t size = f.kind == 't' ? f.s.size() + 1 : f.kind == 'r' ? 8 : 4;
    // Guards the reads below: a row whose field lies past the end of the command fails here and
    // leaves the function.
    ASSERT_LE(at + size, command.size()) << "field at " << f.at;
    if (f.kind == 'i') {
      EXPECT_EQ(ViewerBytes::Get(command, at), f.i) << "int at " << f.at;
    }
    if (f.kind == 'r') {
      double v;
      std::memcpy(&v, &command[at], 8); // the test machine is little-endian, as the layout
      EXPECT_EQ(v, f.d) << "real at " << f.at;
    }
    if (f.kind == 't') {
      // Building the string with an explicit size keeps the terminator in the comparison, so a
      // text that runs on past the expected end fails.
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(&command[at]), size), f.s + std::string(1, '\0'))
          << "text at " << f.at;
    }
    for (std::size_t i = at; i < at + size; ++i) listed[i] = true;
  }
  // Starts behind the header, whose two words were compared above and are not in the list of
  // fields.
  for (std::size_t i = 8; i < command.size(); ++i)
    if (!listed[i]) {
      EXPECT_EQ(command[i], kPattern) << "byte " << i << " is not the row's";
      // Reports only the first stray byte; a sender that clears its whole area would otherwise
      // produce thousands of messages.
      if (command[i] != kPattern) break;
    }
}

// Walks the whole table. Each row is called once for its command; a query is then called again
// with a header-only reply and a third time with the send failing.
TEST_F(ViewerCommands, EverySenderLaysOutItsRow) {
  const std::string existing = Path("roads.shp");
  // The OpenVectorLayer row needs a file that is really there; its content does not matter.
  taviron::testing::WriteText(existing, "x");
  for (const Case &c : Cases(existing)) {
    SCOPED_TRACE(c.name);
    // Rows without results list no reply, and a header alone answers them.
    reply_ = c.reply.empty() ? Reply(8, {}) : c.reply;
    ErrorSlot err;
    // The command is checked afterwards, from the viewer's list or, for a Fill row, from the area
    // itself.
    const std::string result = Call(c, &err);
    EXPECT_FALSE(err) << taviron::testing::Chain(err);
    if (c.kind == Kind::Fill) {
      EXPECT_TRUE(viewer_->commands.empty()); // a fill sender sends nothing
      // Nothing was sent, so the command's size has to come from the length word the sender wrote
      // into the area. A length of 0, as EnableTransform leaves it, means the eight header bytes.
      const int32_t length = ViewerBytes::Get(Bytes(connection_->command, connection_->command + 8), 4);
      CheckCommand(c, Bytes(connection_->command, connection_->command + (length > 0 ? length : 8)));
      continue;
    }
    // An assertion, because the next line reads the first entry. It also catches a sender that
    // sends twice.
    ASSERT_EQ(viewer_->commands.size(), 1u);
    CheckCommand(c, viewer_->commands[0]);
    if (c.kind != Kind::Query) continue;
    EXPECT_EQ(result, c.result);

    // A reply of its header alone holds none of the results.
    reply_ = Reply(8, {});
    ErrorSlot shortErr;
    // Uses the same arguments as before, so only the reply differs. Call also clears the recorded
    // commands and refills both areas with the pattern.
    EXPECT_EQ(Call(c, &shortErr), c.failed);
    if (c.reportsShort) {
      // The report names evue_SendQuery and not the sender that was called, since the shared reply
      // check is what raises it.
      EXPECT_TRUE(ReportedWarning(shortErr, "evue_SendQuery", 2, "Error Reading Pipe."));
    } else {
      EXPECT_FALSE(shortErr);
    }

    // A failed send reads nothing, whatever the reply area holds.
    reply_ = c.reply;
    // Makes the viewer answer the send with an error although a complete reply is ready, so a
    // sender that ignores the status would return the good result and be caught.
    viewer_->result = EVUE_STATUS_WRITE_ERROR;
    ErrorSlot failedErr;
    // Calls the row directly rather than through Call, so the areas keep what the previous call
    // left in them. Only the results are compared here, not the report.
    EXPECT_EQ(c.call(connection_, &failedErr), c.failed);
    // Must be reset, or the calls of all later rows would fail too.
    viewer_->result = 0;
  }
}

// The fill sender of the canvas reads the reply area as it stands.
TEST_F(ViewerCommands, GetCanvasXYReadsTheReplyAreaAsItStands) {
  std::memset(connection_->command, kPattern, 16);
  const Bytes reply = Reply(16, {Int(8, 5), Int(12, 6)});
  // The reply is placed by hand because this function sends nothing, and so the viewer never
  // delivers one.
  std::memcpy(connection_->reply, reply.data(), reply.size());
  int32_t x = -1, y = -1;
  ErrorSlot err;
  evue_GetCanvasXY(connection_, &x, &y, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(Ints({x, y}), "5 6");
  EXPECT_TRUE(viewer_->commands.empty());
  // The command is still laid out in the area: opcode 1004 and length 16, with the byte behind the
  // header left alone.
  EXPECT_EQ(ViewerBytes::Get(Bytes(connection_->command, connection_->command + 8), 0), 1004);
  EXPECT_EQ(ViewerBytes::Get(Bytes(connection_->command, connection_->command + 8), 4), 16);
  EXPECT_EQ(connection_->command[8], kPattern);
  // Twelve bytes hold x at 8 but not y at 12. The area still has the 6 from the first reply at 12,
  // so only the length word can tell the function that y is missing; both outputs must then be 0.
  const Bytes shortReply = Reply(12, {Int(8, 5)});
  std::memcpy(connection_->reply, shortReply.data(), shortReply.size());
  evue_GetCanvasXY(connection_, &x, &y, &err);
  EXPECT_TRUE(ReportedWarning(err, "evue_SendQuery", 2, "Error Reading Pipe."));
  EXPECT_EQ(Ints({x, y}), "0 0");
}

// Arguments that must stop a sender before anything goes out. A null connection is reported under
// the name of the function called, with code 1, while a display without a name simply returns 0
// and reports nothing.
TEST_F(ViewerCommands, NullConnectionsAndNamelessDisplaysSendNothing) {
  ErrorSlot err;
  evue_DestroyDisplay(nullptr, 1, &err);
  EXPECT_TRUE(Reported(err, "evue_DestroyDisplay", 1, "Invalid viewer connection"));
  EXPECT_EQ(evue_GetTopLayerHandle(nullptr, 1, &err), 0);
  EXPECT_TRUE(Reported(err, "evue_GetTopLayerHandle", 1, "Invalid viewer connection"));
  // The name is checked although the connection is valid, so the empty command list below covers
  // this call as well.
  EXPECT_EQ(evue_CreateDisplayNamed(connection_, 1, 2, 3, 4, nullptr, &err), 0);
  EXPECT_FALSE(err);
  EXPECT_TRUE(viewer_->commands.empty());
}

// The record of a layer's information: its names and numbers at their reply places; empty layer
// names become "NoLayerName", empty file names stay empty; a short reply makes no record.
TEST_F(ViewerCommands, LayerInfoFromItsReply) {
  // Three file names of 256 bytes start at 276 and three layer names at 1072. Between them lie a
  // word at 1044 and the three reals from 1048, and the last word at 1840 ends the data. The
  // second file name and the third layer name are empty to show the different treatment of the two
  // kinds.
  reply_ = Reply(1848, {Text(16, "layer"), Int(272, 1), Text(276, "a.img"), Text(532, ""), Text(788, "c.img"), Int(1044, 2),
                        Real(1048, 1.5), Real(1056, 2.5), Real(1064, 3.5), Text(1072, "one"), Text(1328, "two"),
                        Text(1584, ""), Int(1840, 3)});
  ErrorSlot err;
  Evue_LayerInfo *info = evue_GetLayerInfo(connection_, 11, &err);
  ASSERT_NE(info, nullptr) << taviron::testing::Chain(err);
  ASSERT_EQ(viewer_->commands.size(), 1u);
  EXPECT_EQ(ViewerBytes::Get(viewer_->commands[0], 0), 1039);
  // The command is as long as the reply it asks for, though the only field checked in it is the
  // number at 8.
  EXPECT_EQ(ViewerBytes::Get(viewer_->commands[0], 4), 1848);
  EXPECT_EQ(ViewerBytes::Get(viewer_->commands[0], 8), 11);
  EXPECT_STREQ(info->layerName, "layer");
  // These words come from 272, 1044 and 1840, that is from both ends and the middle of the reply.
  EXPECT_EQ(Ints({info->word1, info->word2, info->word3}), "1 2 3");
  EXPECT_STREQ(info->fileNames[0], "a.img");
  EXPECT_STREQ(info->fileNames[1], "");
  EXPECT_STREQ(info->fileNames[2], "c.img");
  EXPECT_EQ(Number(info->reals[0]) + Number(info->reals[1]) + Number(info->reals[2]), "1.52.53.5");
  EXPECT_STREQ(info->layerNames[0], "one");
  EXPECT_STREQ(info->layerNames[1], "two");
  EXPECT_STREQ(info->layerNames[2], EVUE_NO_LAYER_NAME);
  // One call frees the record; the names are not freed on their own.
  emsc_HeapFree(info);

  // This reply stops right before the last word at 1840. All the names would fit in it, and still
  // no record may be returned.
  reply_ = Reply(1840, {});
  EXPECT_EQ(evue_GetLayerInfo(connection_, 11, &err), nullptr);
  EXPECT_TRUE(ReportedWarning(err, "evue_SendQuery", 2, "Error Reading Pipe."));
}

TEST_F(ViewerCommands, ApplicationFunctionFailureIsReported) {
  // The viewer signals a failed function through the text itself: a single text equal to this
  // constant counts as an error and not as a result. The report must then contain the name of the
  // function that was asked for.
  reply_ = Reply(272, {Int(12, 1), Text(16, EVUE_APPLICATION_FUNCTION_FAILED)});
  ErrorSlot err;
  EXPECT_EQ(evue_ApplicationFunctionQuery(connection_, 1, &err, "sumLayers", "x", nullptr), nullptr);
  EXPECT_TRUE(Reported(err, "evue_ApplicationFunctionQuery", 1, "Viewer application function sumLayers failed"));
  // No texts at all is a different matter from a failure: the list is null again, but nothing is
  // reported.
  reply_ = Reply(272, {Int(12, 0)});
  EXPECT_EQ(evue_ApplicationFunctionQuery(connection_, 1, &err, "f", nullptr), nullptr);
  EXPECT_FALSE(err);
}

// Variable-length commands of n strings.
template <std::size_t... I> void ApplicationCommandOf(Evue_Connection *c, Eerr_ErrorReport **e, std::index_sequence<I...>) {
  // Expands to one "s" for each index, so the caller chooses the number of strings through the
  // length of the sequence. The index is cast to void because only its presence counts. A null
  // pointer typed as a string ends the list.
  evue_ApplicationFunctionCommand(c, 1, e, ((void)I, "s")..., static_cast<const char *>(nullptr));
}
template <std::size_t... I> void SetArgsOf(Evue_Connection *c, Eerr_ErrorReport **e, std::index_sequence<I...>) {
  // Same expansion for the selector arguments, whose command starts its strings at 20 instead of
  // 16.
  evue_SelectorSetArgs(c, 1, 2, e, ((void)I, "s")..., static_cast<const char *>(nullptr));
}

// Variable-length commands that would pass the command area are refused and nothing is sent.
TEST_F(ViewerCommands, OversizedCommandsAreRefused) {
  // 8200 reals cover the largest count passed below, 4090 vertices or 8180 reals, so even a sender
  // that failed to refuse would not read past the vector.
  std::vector<double> vertices(2 * 4100, 1.0);
  // With the eight header bytes and the terminator this name needs EVUE_AREA_SIZE + 1 bytes,
  // exactly one too many.
  const std::string longName(EVUE_AREA_SIZE - 8, 'x');
  // One entry more than a table can hold, so the array really has as many entries as the call
  // claims.
  const int32_t table[EVUE_FUNCTIONAL_ENTRIES + 1] = {};
  Estr_StringList *names = estr_StringListCreate(257, nullptr);
  // Pairs a call with the function name its report must carry.
  struct Refusal {
    const char *reporter;
    std::function<void(Eerr_ErrorReport **)> call;
  };
  // The string commands take 256 bytes for each string, so 259 of them need more than 66,000
  // bytes. SelectorMove is refused for a negative count rather than a large one, under the same
  // code. The lambdas capture by reference and must run before the list of names is deleted.
  const Refusal refusals[] = {
      {"evue_ApplicationFunctionCommand",
       [&](Eerr_ErrorReport **e) { ApplicationCommandOf(connection_, e, std::make_index_sequence<259>()); }},
      {"evue_SelectorSetArgs", [&](Eerr_ErrorReport **e) { SetArgsOf(connection_, e, std::make_index_sequence<259>()); }},
      {"evue_SelectorCreate",
       [&](Eerr_ErrorReport **e) { evue_SelectorCreate(connection_, 1, 2, "s", 3, 4090, vertices.data(), nullptr, nullptr, e); }},
      {"evue_SelectorMove", [&](Eerr_ErrorReport **e) { evue_SelectorMove(connection_, 1, -1, vertices.data(), e); }},
      {"evue_DestroyNamedSelector", [&](Eerr_ErrorReport **e) { evue_DestroyNamedSelector(connection_, longName.c_str(), e); }},
      {"evue_SetFunctionalLuts",
       [&](Eerr_ErrorReport **e) { evue_SetFunctionalLuts(connection_, 1, table, table, table, EVUE_FUNCTIONAL_ENTRIES + 1, e); }},
      {"evue_CreateFunctionalLayer",
       [&](Eerr_ErrorReport **e) { evue_CreateFunctionalLayer(connection_, 1, names, 2, "d", 1, "n", e); }},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.reporter);
    ErrorSlot err;
    r.call(&err);
    // An assertion, since the two lines after it read through the report.
    ASSERT_TRUE(err);
    EXPECT_STREQ(err->reporter, r.reporter);
    EXPECT_EQ(err->code, 2);
    EXPECT_TRUE(viewer_->commands.empty());
  }
  // Deleted by the test itself, after the last call that uses it.
  estr_StringListDelete(names, nullptr);
  // The largest that fit go out.
  ErrorSlot err;
  // One vertex fewer than the refused call: 648 + 16 * 4089 = 66072 bytes still fit, where 4090
  // vertices would need 66088.
  evue_SelectorCreate(connection_, 1, 2, "s", 3, 4089, vertices.data(), nullptr, nullptr, &err);
  EXPECT_FALSE(err);
  ASSERT_EQ(viewer_->commands.size(), 1u);
  EXPECT_EQ(viewer_->commands[0].size(), 648u + 16u * 4089u);
  // Dropping one character from the name makes the command fill the area to the last byte, so the
  // limit is tested from both sides.
  evue_DestroyNamedSelector(connection_, longName.substr(1).c_str(), &err);
  EXPECT_FALSE(err);
  // The list was not cleared after the selector command, so this one is the second entry.
  ASSERT_EQ(viewer_->commands.size(), 2u);
  EXPECT_EQ(viewer_->commands[1].size(), static_cast<std::size_t>(EVUE_AREA_SIZE));
}

// The counts of a reply are believed only as far as the reply holds them.
TEST_F(ViewerCommands, RepliesThatClaimMoreThanTheyHoldAreReported) {
  // A reply whose count promises more items than its length can hold, with the query that reads
  // it.
  struct Lie {
    const char *name;
    Bytes reply;
    std::function<std::string(Eerr_ErrorReport **)> call;
    // Some of the queries return their empty result without a report; the expected silence is
    // checked as well.
    bool reports;
  };
  // The counts are just over what fits or far beyond it. The reply of 532 bytes has room for two
  // names of 256 bytes behind 20 and claims three; the one of 272 bytes holds a single text behind
  // 16 and claims two.
  const Lie lies[] = {
      {"display names", Reply(532, {Int(16, 3)}), [&](auto e) { return List(evue_GetDisplayNames(connection_, 1, e)); }, true},
      {"display numbers", Reply(24, {Int(8, 0x7fff)}),
       [&](auto e) {
         // The reply of 24 bytes holds three numbers from 12 on, but 0x7fff claims 32767 of them.
         int32_t n = -1;
         int32_t *numbers = evue_GetDisplayNumbers(connection_, &n, e);
         return Array(n, numbers);
       },
       true},
      {"layer handles", Reply(24, {Int(12, 1000000)}),
       [&](auto e) {
         // A million handles are claimed where the reply has room for two, so the count has to be
         // checked before it is used to read.
         int32_t n = -1;
         int32_t *handles = evue_GetLayerHandlesFromView(connection_, 1, &n, e);
         return Array(n, handles);
       },
       true},
      {"layer names", Reply(788, {Int(16, INT32_MAX)}), [&](auto e) { return List(evue_GetLayerNamesFromHandle(connection_, 1, e)); },
       true},
      {"vertices", Reply(712, {Int(284, 5)}),
       [&](auto) {
         // 712 - 648 = 64 bytes hold four vertices, and the reply claims five: the smallest
         // possible excess.
         int32_t n = -1;
         double *v = nullptr;
         evue_SelectorGetVertices(connection_, 1, &n, &v);
         return Array(2 * n, v);
       },
       false},
      {"vertices overflowing", Reply(712, {Int(284, INT32_MAX)}),
       [&](auto) {
         // Here 16 bytes times the count exceeds the range of a 32-bit integer, so a size computed
         // in that width could wrap round and seem to fit. The expected text needs n to be 0,
         // which also keeps 2 * n within range.
         int32_t n = -1;
         double *v = nullptr;
         evue_SelectorGetVertices(connection_, 1, &n, &v);
         return Array(2 * n, v);
       },
       false},
      {"application texts", Reply(272, {Int(12, 2)}),
       [&](auto e) { return List(evue_ApplicationFunctionQuery(connection_, 1, e, "f", nullptr)); }, false},
      {"selector arguments", Reply(276, {Int(16, 50)}),
       [&](auto e) { return List(evue_SelectorGetArgs(connection_, 1, 2, e, "a", nullptr)); }, false},
  };
  for (const Lie &lie : lies) {
    SCOPED_TRACE(lie.name);
    reply_ = lie.reply;
    // Bytes past the reply that a reader going too far would find.
    std::memset(connection_->reply, 'z', EVUE_AREA_SIZE);
    ErrorSlot err;
    const std::string result = lie.call(&err);
    // Both forms of an empty result are accepted: "null" from the queries that return a list, and
    // "0: null" from those that return an array with a count. A count left at -1 matches neither.
    EXPECT_TRUE(result == "null" || result == "0: null") << result;
    if (lie.reports) {
      EXPECT_TRUE(ReportedWarning(err, "evue_SendQuery", 2, "Error Reading Pipe."));
    } else {
      EXPECT_FALSE(err);
    }
  }
}

// Colour schemes: the bytes of the tables, clamped; the short form without tables.
TEST_F(ViewerCommands, ColorSchemeBytes) {
  Evue_ColorData *colors = evue_ColorDataCreate(nullptr);
  ASSERT_NE(colors, nullptr);
  // Allocates with emsc_HeapMalloc because the tables are handed to the colour record, and because
  // the test itself releases one of them with emsc_HeapFree.
  auto table = [](std::initializer_list<double> values) {
    auto *t = static_cast<double *>(emsc_HeapMalloc(sizeof(double) * values.size()));
    std::copy(values.begin(), values.end(), t);
    return t;
  };
  colors->layer = 7;
  colors->real1 = 1.5;
  colors->real2 = 2.5;
  // Applies to each of the tables, so the three below have five values each.
  colors->count = 5;
  colors->name = estr_Duplicate("scheme");
  // The values cover the range and both sides of it. In the command 1.0 becomes 255, 0.5 becomes
  // 128, 0.0 stays 0, while 1.02 is held at 255 and -0.5 at 0.
  colors->red = table({1.0, 0.5, 0.0, 1.02, -0.5});
  // A value that is not a number must become 0, and 2.0 is held at 255.
  colors->green = table({0.0, 0.0, 1.0, std::nan(""), 2.0});
  // Here 0.2 becomes 51, and the values near the ends go to the nearest end: 0.999 to 255 and
  // 0.001 to 0.
  colors->blue = table({0.2, 0.2, 0.2, 0.999, 0.001});
  ErrorSlot err;
  // Done by hand because this test calls the function directly and not through Call.
  std::memset(connection_->command, kPattern, EVUE_AREA_SIZE);
  evue_UpdateLayerColorScheme(connection_, 99, colors, &err);
  EXPECT_FALSE(err);
  ASSERT_EQ(viewer_->commands.size(), 1u);
  // Refers into the viewer's list, so it must not be used after the list is cleared further down.
  const Bytes &c = viewer_->commands[0];
  ASSERT_EQ(c.size(), 1480u);
  EXPECT_EQ(ViewerBytes::Get(c, 0), 142);
  // The layer 7 is at 8 and the count 5 at 32. The word at 48 is 0 while there is no opacity
  // table, and becomes 1 in the later call that has one.
  EXPECT_EQ(Ints({ViewerBytes::Get(c, 8), ViewerBytes::Get(c, 32), ViewerBytes::Get(c, 36), ViewerBytes::Get(c, 40),
                  ViewerBytes::Get(c, 44), ViewerBytes::Get(c, 48)}),
            "7 5 1 0 1 0");
  EXPECT_STREQ(reinterpret_cast<const char *>(&c[52]), "scheme");
  EXPECT_EQ(c[252], kPattern); // no second name: its field is left
  // Each table has 256 bytes, starting at 452, 708, 964 and 1220, with one byte for each value.
  EXPECT_EQ(Bytes(c.begin() + 452, c.begin() + 457), (Bytes{255, 128, 0, 255, 0}));
  EXPECT_EQ(Bytes(c.begin() + 708, c.begin() + 713), (Bytes{0, 0, 255, 0, 255}));
  EXPECT_EQ(Bytes(c.begin() + 964, c.begin() + 969), (Bytes{51, 51, 51, 255, 0}));
  // The sixth byte of the red table: only as many bytes as the count says are written.
  EXPECT_EQ(c[457], kPattern);
  EXPECT_EQ(c[1220], kPattern); // no opacity

  // Neither red nor opacity: the short form.
  emsc_HeapFree(colors->red);
  // Cleared so that deleting the record does not free the table a second time. Green and blue are
  // still set, which shows that they do not bring back the long form on their own.
  colors->red = nullptr;
  viewer_->commands.clear();
  evue_UpdateLayerColorScheme(connection_, 99, colors, &err);
  ASSERT_EQ(viewer_->commands.size(), 1u);
  EXPECT_EQ(viewer_->commands[0].size(), 456u);
  EXPECT_EQ(ViewerBytes::Get(viewer_->commands[0], 4), 456);

  // Opacity alone is owned and freed with the record (the sanitizer sees a leak otherwise).
  colors->opacity = table({0.5});
  // The opacity table has a single value, so the count must drop from 5 before the sender reads
  // it.
  colors->count = 1;
  viewer_->commands.clear();
  evue_UpdateLayerColorScheme(connection_, 99, colors, &err);
  ASSERT_EQ(viewer_->commands.size(), 1u);
  EXPECT_EQ(ViewerBytes::Get(viewer_->commands[0], 48), 1);
  // Opacity is scaled like the colours: 0.5 becomes 128, now in the table at 1220.
  EXPECT_EQ(viewer_->commands[0][1220], 128);
  evue_ColorDataDelete(colors, &err);

  // A red table without green and blue would be read past: refused.
  Evue_ColorData *redOnly = evue_ColorDataCreate(nullptr);
  // The count matches the one red value, so the missing green and blue tables are the only reason
  // to refuse.
  redOnly->count = 1;
  redOnly->red = table({0.5});
  viewer_->commands.clear();
  evue_UpdateLayerColorScheme(connection_, 99, redOnly, &err);
  EXPECT_TRUE(Reported(err, "evue_UpdateLayerColorScheme", 2, "A red table without its green and blue tables"));
  EXPECT_TRUE(viewer_->commands.empty());
  evue_ColorDataDelete(redOnly, nullptr);

  // A null record gives a warning with code 1, in contrast to the error with code 2 for the
  // incomplete one, and neither sends anything.
  evue_UpdateLayerColorScheme(connection_, 99, nullptr, &err);
  EXPECT_TRUE(ReportedWarning(err, "evue_UpdateLayerColorScheme", 1, "NULL Color Data passed as argument\n"));
  EXPECT_TRUE(viewer_->commands.empty());
}

// Checks the formula of the table at chosen entries: the index plus the offset, times the scale,
// cut down to a whole number and kept within 0 to 255.
TEST_F(ViewerCommands, ScaledLut) {
  struct Case {
    double offset, scale;
    std::vector<std::pair<int, int>> entries; // index, value
  };
  // With scale 2, entry 127 gives 254 and entry 128 would give 256, so it is held at 255. With
  // offset -10, entry 0 would be -10 and becomes 0, while 11 gives 1. With 0.5 and 0.5, entry 1
  // gives 0.75 and so 0, and entry 255 gives 127.75 and so 127. A scale that is not a number gives
  // 255.
  const Case cases[] = {{0, 2, {{0, 0}, {1, 2}, {100, 200}, {127, 254}, {128, 255}, {255, 255}}},
                        {-10, 1, {{0, 0}, {10, 0}, {11, 1}, {255, 245}}},
                        {0.5, 0.5, {{0, 0}, {1, 0}, {2, 1}, {255, 127}}},
                        {0, std::nan(""), {{0, 255}, {200, 255}}}};
  for (const Case &c : cases) {
    unsigned char table[256];
    // No row expects the value 7, so an entry the function skipped would be noticed.
    std::memset(table, 7, sizeof table);
    evue_SetScaledLut(table, c.offset, c.scale, nullptr);
    for (auto [index, value] : c.entries) EXPECT_EQ(table[index], value) << c.offset << " " << c.scale << " @" << index;
  }
}

// Areas of interest: a null one is not sent; records copy and delete everything they own.
TEST_F(ViewerCommands, AreasOfInterest) {
  ErrorSlot err;
  evue_RefreshAreaOfInterest(connection_, nullptr, &err);
  EXPECT_TRUE(ReportedWarning(err, "evue_RefreshAreaOfInterest", 1, "NULL Area Of Interest passed as arg"));
  EXPECT_TRUE(viewer_->commands.empty());

  // A new record starts with its flag at 1 and no name, so the texts checked later must have come
  // from the reply.
  Evue_AOIData *aoi = evue_AOIDataCreate(&err);
  ASSERT_NE(aoi, nullptr);
  EXPECT_EQ(aoi->flag, 1);
  EXPECT_EQ(aoi->name, nullptr);
  // The identifier comes second in the reply: the word at 8 goes to word2 and the one at 12 to the
  // identifier, which gives "1 2 3 4" from the words 2, 1, 3, 4. The description has the 50 bytes
  // from 56, with the name behind it at 106.
  reply_ = Reply(320, {Int(8, 2), Int(12, 1), Int(16, 3), Int(20, 4), Real(24, 1.5), Real(32, 2.5), Real(40, 3.5),
                       Real(48, 4.5), Text(56, "description"), Text(106, "name")});
  evue_GetAreaOfInterest(connection_, 99, 11, 22, &aoi, &err);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  ASSERT_EQ(viewer_->commands.size(), 1u);
  // The 99 is not sent: the command has 16 bytes and carries only 11 and 22 behind its header.
  EXPECT_EQ(Ints({ViewerBytes::Get(viewer_->commands[0], 0), ViewerBytes::Get(viewer_->commands[0], 4),
                  ViewerBytes::Get(viewer_->commands[0], 8), ViewerBytes::Get(viewer_->commands[0], 12)}),
            "1012 16 11 22");
  EXPECT_EQ(Ints({aoi->identifier, aoi->word2, aoi->word3, aoi->word4}), "1 2 3 4");
  EXPECT_EQ(aoi->extent[3], 4.5);
  EXPECT_STREQ(aoi->name, "name");
  EXPECT_STREQ(aoi->description, "description");
  // A reply short of the texts leaves the record as it was.
  reply_ = Reply(56, {Int(8, 9), Int(12, 9)});
  // The reply of 56 bytes ends where the description would start, though it does hold new numbers.
  // The identifier must stay 1 and not become 9, so the length is checked before anything is
  // stored.
  evue_GetAreaOfInterest(connection_, 99, 11, 22, &aoi, &err);
  EXPECT_TRUE(ReportedWarning(err, "evue_SendQuery", 2, "Error Reading Pipe."));
  EXPECT_EQ(aoi->identifier, 1);
  EXPECT_STREQ(aoi->name, "name");

  // Gives the record a matrix as well, so the copy has one of each thing a record owns.
  aoi->coordinates = egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, 2, nullptr, nullptr);
  ASSERT_NE(aoi->coordinates, nullptr);
  // With no target the copy makes a new record. The comparisons below need different pointers,
  // because shared ones would be freed twice when both records are deleted.
  Evue_AOIData *copy = evue_AOIDataCopy(aoi, nullptr, &err);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->coordinates, aoi->coordinates);
  EXPECT_NE(copy->name, aoi->name);
  EXPECT_STREQ(copy->name, "name");
  Evue_AOIData *target = evue_AOIDataCreate(&err);
  // The target already owns a name, so the copy has to deal with a field that is in use. It must
  // return the target itself and not a new record.
  target->name = estr_Duplicate("old");
  EXPECT_EQ(evue_AOIDataCopy(copy, target, &err), target);
  EXPECT_STREQ(target->description, "description");
  // Each record owns its own: deleting all three frees each matrix once.
  evue_AOIDataDelete(aoi, &err);
  evue_AOIDataDelete(copy, &err);
  evue_AOIDataDelete(target, &err);
  // Deleting nothing is allowed and reports nothing.
  evue_AOIDataDelete(nullptr, &err);
  EXPECT_FALSE(err);
  // Memory running out while copying leaves nothing behind.
  Evue_AOIData *source = evue_AOIDataCreate(nullptr);
  // The name, the description and the matrix are all set, so that the copy has to allocate each of
  // them and a failure can strike between any two.
  source->name = estr_Duplicate("n");
  source->description = estr_Duplicate("d");
  source->coordinates = egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, 2, nullptr, nullptr);
  // Declared outside both lambdas, because the first stores the copy here and the second deletes
  // it.
  Evue_AOIData *made = nullptr;
  taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = evue_AOIDataCopy(source, nullptr, e)); },
                                            [&] { evue_AOIDataDelete(made, nullptr); });
  evue_AOIDataDelete(source, nullptr);
}

} // namespace
