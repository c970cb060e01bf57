// Viewer commands of the interactive tools: the inquire cursor and box, selectors, links between
// displays, picks (whose functions the viewer calls back through registration handles) and areas
// of interest, with the area-of-interest record.
#include <cstdarg>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "egda.h"
#include "emsc.h"
#include "estr.h"
#include "evue.h"
#include "evue_layout_internal.h"
#include "guard.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
namespace evue = taviron::evue;
using evue::C;
using evue::Command;
using evue::Field;
using evue::I;
using evue::Layout;
using evue::R;
using evue::RI;
using evue::RT;
using evue::Sender;
using evue::T;

namespace {

// ---- Inquire cursor and box
constexpr Layout kSetCursorCoords{"evue_SetCursorCoords", 103, Sender::Fill, 24, {I(8, 0), I(12, 1), C(16, 1), C(20, 1)}};
// I(20, 0) puts value 0 of the caller's list at byte 20, while C(16, 1) puts the constant 1 at
// byte 16. Values are matched to fields by their position in the list, so a list and its row have
// to change together.
constexpr Layout kSetCursorState{"evue_SetCursorState", 104, Sender::Fill, 24, {C(16, 1), I(20, 0)}};
constexpr Layout kSetCursorColor{"evue_SetCursorColor", 100, Sender::Fill, 16, {I(8, 0)}};
// The reply fields fill the caller's outputs in the order listed, not in byte order: the third
// output takes the word at 20 and the fourth the word at 16.
constexpr Layout kGetCursorStatus{"evue_GetCursorStatus", 105, Sender::Query, 24, {}, {RI(8), RI(12), RI(20), RI(16)}};
// The argument goes out at 12 because the answer comes back at 8.
constexpr Layout kStartInquireCursor{"evue_StartInquireCursor", 1038, Sender::Query, 32, {I(12, 0)}, {RI(8)}};
constexpr Layout kSetBoxCoords{"evue_SetBoxCoords", 115, Sender::Send, 32,
                               {I(8, 0), I(12, 1), I(16, 2), I(20, 3), C(24, 1), C(28, 1)}};
constexpr Layout kSetBoxState{"evue_SetBoxState", 116, Sender::Send, 32, {C(24, 1), I(28, 0)}};
// Shares opcode 100 with kSetCursorColor; the constant 1 at 12 and the sender are what differ.
constexpr Layout kSetBoxColor{"evue_SetBoxColor", 100, Sender::Send, 16, {I(8, 0), C(12, 1)}};
// As with the cursor, the last two outputs are crossed: the fifth is read from 28 and the sixth
// from 24.
constexpr Layout kGetBoxStatus{"evue_GetBoxStatus", 117, Sender::Query, 32, {},
                               {RI(8), RI(12), RI(16), RI(20), RI(28), RI(24)}};

// ---- Selectors: the selector record, its vertices from 648
constexpr int32_t kVertices = 648;
// The fixed part is packed up to the vertices: the text at 24 is 256 bytes and ends at 280, the
// one at 288 ends at 544, and the last is cut to 104 bytes so that it ends at 648. Widening any of
// them would run into the next field. Value 4, at 284, is the vertex count.
constexpr Layout kSelectorCreate{"evue_SelectorCreate", 109, Sender::Query, kVertices,
                                 {I(12, 0), I(16, 1), C(20, 0), T(24, 2), I(280, 3), I(284, 4), T(288, 5), T(544, 6, 104)},
                                 {RI(8)}};
// Same opcode and record as kSelectorCreate, except that the word at 20 carries a value instead of
// 0. That value has index 7, after the others, so that indexes 0 to 6 mean the same in both rows.
constexpr Layout kSelectorCreateAlt{"evue_SelectorCreateAlt", 109, Sender::Query, kVertices,
                                    {I(12, 0), I(16, 1), I(20, 7), T(24, 2), I(280, 3), I(284, 4), T(288, 5), T(544, 6, 104)},
                                    {RI(8)}};
// Keeps the create record's shape with the selector at 8 and the count at 284. All three texts
// take value 2, for which MoveSelector passes a null text; the one at 24 has " " as its own
// default.
constexpr Layout kSelectorMove{"evue_SelectorMove", 114, Sender::Send, kVertices,
                               {I(8, 0), C(12, 0), C(16, 0), T(24, 2, evue::kText, " "), C(280, 0), I(284, 1), T(288, 2),
                                T(544, 2, 104)}};
// As() reuses the fields, sender and length, so a change to kSelectorMove's fields changes the
// update command too.
constexpr Layout kSelectorUpdate = kSelectorMove.As("evue_SelectorUpdate", 1051);
// The reply's count is at 284, the word that holds the count in the create and move records, and
// its vertices start at 648 as well.
constexpr Layout kSelectorGetVertices{"evue_SelectorGetVertices", 1073, Sender::Query, kVertices,
                                      {I(8, 0), C(12, 0), C(16, 0), C(280, 0), C(284, 0)}, {RI(284)}};
constexpr Layout kSelectorDestroy{"evue_SelectorDestroy", 110, Sender::Send, 12, {I(8, 0)}};
constexpr Layout kSelectorHideAll{"evue_SelectorHideAll", 111, Sender::Send, 212, {I(8, 0)}};
constexpr Layout kSelectorShowAll = kSelectorHideAll.As("evue_SelectorShowAll", 112);
constexpr Layout kSelectorHome{"evue_SelectorHome", 113, Sender::Send, 16, {I(8, 0), I(12, 1)}};
// The reals start at 16 rather than directly after the selector, which keeps each of them on a
// multiple of 8; bytes 12 to 15 have no field.
constexpr Layout kSelectorSetColor{"evue_SelectorSetColor", 100, Sender::Send, 40, {I(8, 0), R(16, 1), R(24, 2), R(32, 3)}};
// Disable and enable are one opcode, told apart by the constant at 12: 0 here, 1 in
// kSelectorEnable.
constexpr Layout kSelectorDisable{"evue_SelectorDisable", 101, Sender::Send, 16, {I(8, 0), C(12, 0)}};
constexpr Layout kSelectorEnable{"evue_SelectorEnable", 101, Sender::Send, 16, {I(8, 0), C(12, 1)}};
constexpr Layout kRotBoxMarkCorner{"evue_SelectorRotBoxMarkCorner", 1052, Sender::Send, 16, {I(8, 0), I(12, 1)}};
// The name's 256 bytes run from 24 to 280, the full length of the record.
constexpr Layout kNamedBoxSelector{"evue_CreateNamedBoxSelector", 106, Sender::Send, 280,
                                   {I(8, 0), I(12, 1), I(16, 2), I(20, 3), T(24, 4)}};
constexpr Layout kNamedCrosshairSelector{"evue_CreateNamedCrosshairSelector", 107, Sender::Send, 272,
                                         {I(8, 0), I(12, 1), T(16, 2)}};
// Has no fields, because the name's size varies: evue_DestroyNamedSelector works out the length
// and writes the text itself.
constexpr Layout kDestroyNamedSelector{"evue_DestroyNamedSelector", 108, Sender::Send, 8};
// The argument lists: 16 the count, 20 + 256 i the strings.
constexpr int32_t kArgStrings = 20;
// The length covers the fixed words alone; ArgsCommand extends it by the strings. The count at 16
// has to equal the number of strings that follow.
constexpr Layout kSelectorSetArgs{"evue_SelectorSetArgs", 1071, Sender::Send, kArgStrings, {I(8, 0), I(12, 1), I(16, 2)}};
// The word at 16 serves both ways: the number of strings sent, then the number of strings in the
// reply.
constexpr Layout kSelectorGetArgs{"evue_SelectorGetArgs", 1072, Sender::Query, kArgStrings, {I(12, 0), I(16, 1)}, {RI(16)}};

// ---- Links: the two displays at 8 and 12
constexpr Layout Link(const char *function, int32_t opcode, Sender sender = Sender::Send, int32_t length = 20) {
  // The two words end at 16, but the default length is 20; the spectral rows pass 16 explicitly.
  return {function, opcode, sender, length, {I(8, 0), I(12, 1)}};
}
constexpr Layout kCreateScreenLink = Link("evue_CreateScreenLink", 123);
constexpr Layout kLinkCreate = Link("evue_LinkCreate", 124);
constexpr Layout kKeepFixedToScreen = Link("evue_LinkKeepFixedToScreen", 126, Sender::Fill);
constexpr Layout kKeepFixedToData = Link("evue_LinkKeepFixedToData", 127, Sender::Fill);
constexpr Layout kEnableBox = Link("evue_LinkEnableBox", 128);
constexpr Layout kDisableBox = Link("evue_LinkDisableBox", 129);
constexpr Layout kEnableAutoDelete = Link("evue_LinkEnableAutoDelete", 130);
constexpr Layout kDisableAutoDelete = Link("evue_LinkDisableAutoDelete", 131);
constexpr Layout kEnableAutoZoom = Link("evue_LinkEnableAutoZoom", 137);
constexpr Layout kDisableAutoZoom = Link("evue_LinkDisableAutoZoom", 138);
constexpr Layout kSpectralLinkCreate = Link("evue_SpectralLinkCreate", 139, Sender::Send, 16);
constexpr Layout kSpectralLinkDisable = Link("evue_SpectralLinkDisable", 140, Sender::Send, 16);

// ---- Picks: the pick record, length 48
constexpr Layout kPickCreate{"evue_PickCreate", EVUE_OP_PICK_CREATE, Sender::Query, 48,
                             {I(24, 0), I(28, 1), I(32, 2), I(12, 3), C(16, 0)}, {RI(8)}};
// The pick record with one more word: value 4, the tool function's handle, at 36. Value 3, the
// pick function's handle, is at 12 in both create rows.
constexpr Layout kPickToolCreate{"evue_PickToolCreate", EVUE_OP_PICK_TOOL_CREATE, Sender::Query, 48,
                                 {I(24, 0), I(28, 1), I(32, 2), I(12, 3), C(16, 0), I(36, 4)}, {RI(8)}};
constexpr Layout kPickDestroy{"evue_PickDestroy", 1029, Sender::Send, 48, {I(8, 0)}};
constexpr Layout kPickSetCoordType{"evue_PickSetCoordType", 1068, Sender::Send, 48, {I(8, 0), I(20, 1)}};

// ---- Areas of interest
constexpr Layout kNewAoi{"evue_NewAoi", 48, Sender::Query, 272, {I(8, 0)}, {RI(12)}};
// The file text fills the record from 16 to its end at 272.
constexpr Layout kLoadAoi{"evue_LoadAoi", 49, Sender::Send, 272, {I(8, 0), I(12, 1), T(16, 2)}};
constexpr Layout kCloseAoi{"evue_CloseAoi", 50, Sender::Send, 16, {I(8, 0), I(12, 1)}};
// The reply's text starts at 20 and has 256 bytes up to the record's end at 276, hence a longer
// record than kLoadAoi's.
constexpr Layout kGetAoi{"evue_GetAoi", 51, Sender::Query, 276, {I(8, 0), I(12, 1), I(16, 2)}, {RT(20)}};
constexpr Layout kGetCurrentAoi{"evue_GetCurrentAoi", 52, Sender::Query, 276, {}, {RI(8), RI(12)}};
constexpr Layout kGetAoiInView{"evue_GetAoiInView", 53, Sender::Query, 276, {I(8, 0)}, {RI(12)}};
// The identifier is value 0 but sits last, at 292. Before it come four reals from 8 to 40, the
// name in 200 bytes up to 240 and the description in 52 bytes up to 292, so text beyond those
// widths has no room.
constexpr Layout kRefreshAoi{"evue_RefreshAreaOfInterest", 141, Sender::Send, 296,
                             {I(292, 0), R(8, 1), R(16, 2), R(24, 3), R(32, 4), T(40, 5, 200), T(240, 6, 52)}};
// The record's texts in the reply: the description (50 bytes) and the name (up to the reply's end).
constexpr Layout kGetAreaOfInterest{"evue_GetAreaOfInterest", 1012, Sender::Query, 16, {I(8, 0), I(12, 1)},
                                    {RI(8), RI(12), RI(16), RI(20)}};

// Sends a command whose reply carries nothing the caller wants. An unusable connection is reported
// under the row's function name and no command is built. The error report is not cleared here; the
// public functions that take one do that first.
void Issue(Evue_Connection *connection, const Layout &layout, std::initializer_list<evue::Value> values,
           Eerr_ErrorReport **err) {
  if (evue::Usable(connection, layout.function, err)) Command(connection, layout, values).Go(err);
}

// For rows with a single integer in the reply. The result starts at 0, so an unusable connection
// gives 0 along with the report.
int32_t AskInt(Evue_Connection *connection, const Layout &layout, std::initializer_list<evue::Value> values,
               Eerr_ErrorReport **err) {
  int32_t result = 0;
  if (evue::Usable(connection, layout.function, err)) Command(connection, layout, values).Ask({&result}, err);
  return result;
}

// A selector command with its vertices from 648 (and the row's fields); none (reported) when the
// vertices do not fit or are missing.
std::optional<Command> SelectorCommand(Evue_Connection *connection, const Layout &layout,
                                       std::initializer_list<evue::Value> values, int32_t count,
                                       const double *vertices, Eerr_ErrorReport **err) {
  // Each vertex is two doubles, 16 bytes, so 3 vertices add 48 bytes to the fixed 648. The length
  // is settled before the Command is built, since a negative one means there is nothing to build.
  const int32_t length = evue::LengthOf(layout.function, kVertices, count, 16, err);
  if (length < 0) return std::nullopt;
  // A null pointer is accepted with a count of 0, which gives a command with no vertices.
  if (count > 0 && !vertices) {
    lower::Report(err, layout.function, 3, "No vertices for %d points", count);
    return std::nullopt;
  }
  // Built in place inside the optional, with the computed length in place of the row's fixed one.
  std::optional<Command> command(std::in_place, connection, layout, values, length);
  // The coordinates are copied as consecutive pairs. With count 3, i runs from 0 to 5: the second
  // vertex lands at 664 and 672, and the last real, at 688, ends at 696.
  for (int32_t i = 0; i < 2 * count; ++i) command->Writer().Real(kVertices + 8 * i, vertices[i]);
  return command;
}

// Returns the selector number from the reply, or 0 on failure. It sends and waits in two separate
// steps, unlike AskInt, so that failures of the two can be treated differently.
int32_t CreateSelector(Evue_Connection *connection, const Layout &layout, std::initializer_list<evue::Value> values,
                       int32_t count, const double *vertices, Eerr_ErrorReport **err) {
  if (!evue::Usable(connection, layout.function, err)) return 0;
  std::optional<Command> command = SelectorCommand(connection, layout, values, count, vertices, err);
  if (!command) return 0;
  // The send's failures are reported; the feedback's are not.
  lower::CalleeReport inner;
  // The Command has already put its fields into connection->command, so that buffer is what gets
  // sent; the Command object has to stay alive for the Read below.
  evue_SendCommandNoWait(connection, connection->command, &inner);
  if (inner) {
    lower::PassOn(err, inner);
    return 0;
  }
  int32_t selector = 0;
  // The reply is read just when the status is OK. With another status the selector stays 0 and err
  // stays empty, so callers have to test the returned number and not err alone.
  if (evue_GetFeedback(connection) == EVUE_STATUS_OK) command->Read({&selector}, nullptr);
  return selector;
}

// Shared by move and update, which differ in their rows. The count is passed twice: as value 1 for
// the record's count word and as the number of vertices to append.
void MoveSelector(Evue_Connection *connection, const Layout &layout, int32_t selector, int32_t count,
                  const double *vertices, Eerr_ErrorReport **err) {
  if (!evue::Usable(connection, layout.function, err)) return;
  // The cast gives the null a text type, as value 2 feeds text fields. If SelectorCommand returns
  // nothing it has already reported why, and nothing is sent.
  if (std::optional<Command> command =
          SelectorCommand(connection, layout, {selector, count, static_cast<const char *>(nullptr)}, count, vertices, err))
    command->Go(err);
}

// An argument-list command: its row's fields, then the strings from 20 on.
std::optional<Command> ArgsCommand(Evue_Connection *connection, const Layout &layout,
                                   std::initializer_list<evue::Value> values,
                                   const std::vector<const char *> &strings, Eerr_ErrorReport **err) {
  // Each string takes a full 256-byte slot whatever its own length, so two strings need 512 bytes
  // after the first 20.
  const int32_t length =
      evue::LengthOf(layout.function, kArgStrings, static_cast<int64_t>(strings.size()), evue::kText, err);
  if (length < 0) return std::nullopt;
  std::optional<Command> command(std::in_place, connection, layout, values, length);
  // String 0 goes to 20, string 1 to 276, string 2 to 532. The reply to kSelectorGetArgs is read
  // from the same starting offset.
  for (std::size_t i = 0; i < strings.size(); ++i)
    command->Writer().Text(kArgStrings + evue::kText * static_cast<int32_t>(i), evue::kText, strings[i]);
  return command;
}

// Keeps a missing text apart from a failed copy: null in gives null out, while running out of
// memory throws. evue_AOIDataCopy relies on this, since it doesn't test the results.
char *Duplicate(const char *text) {
  if (!text) return nullptr;
  char *copy = estr_Duplicate(text);
  if (!copy) throw std::bad_alloc();
  return copy;
}

} // namespace

extern "C" {

// ---- Inquire cursor and box

void evue_SetCursorCoords(Evue_Connection *connection, int32_t, int32_t x, int32_t y, Eerr_ErrorReport **err) try {
  // The unnamed second parameter is accepted for callers but not sent, here and in the other
  // cursor and box functions. The body is a function try block whose handlers come from the guard
  // macro, so the macro has to stay directly after the closing brace.
  lower::Clear(err);
  Issue(connection, kSetCursorCoords, {x, y}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SetCursorState(Evue_Connection *connection, int32_t, int32_t state, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSetCursorState, {state}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SetCursorColor(Evue_Connection *connection, int32_t, int32_t color, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSetCursorColor, {color}, err);
} TAVIRON_GUARD_VOID(err)

void evue_GetCursorStatus(Evue_Connection *connection, int32_t, int32_t *value1, int32_t *value2,
                          int32_t *value3, int32_t *value4, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Outputs are zeroed before the connection is checked, so a caller who ignores the error still
  // reads 0 rather than an old value. Null outputs are skipped.
  for (int32_t *out : {value1, value2, value3, value4})
    if (out) *out = 0;
  if (evue::Usable(connection, kGetCursorStatus.function, err))
    Command(connection, kGetCursorStatus, {}).Ask({value1, value2, value3, value4}, err);
} TAVIRON_GUARD_VOID(err)

int32_t evue_StartInquireCursor(Evue_Connection *connection, int32_t, int32_t value, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Returns the word at 8 of the reply, or 0 when the connection is not usable.
  return AskInt(connection, kStartInquireCursor, {value}, err);
} TAVIRON_GUARD(err, 0)

void evue_SetBoxCoords(Evue_Connection *connection, int32_t, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSetBoxCoords, {x1, y1, x2, y2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SetBoxState(Evue_Connection *connection, int32_t, int32_t state, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSetBoxState, {state}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SetBoxColor(Evue_Connection *connection, int32_t, int32_t color, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSetBoxColor, {color}, err);
} TAVIRON_GUARD_VOID(err)

void evue_GetBoxStatus(Evue_Connection *connection, int32_t, int32_t *value1, int32_t *value2, int32_t *value3,
                       int32_t *value4, int32_t *value5, int32_t *value6, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Zeroed first for the same reason as in evue_GetCursorStatus.
  for (int32_t *out : {value1, value2, value3, value4, value5, value6})
    if (out) *out = 0;
  if (evue::Usable(connection, kGetBoxStatus.function, err))
    Command(connection, kGetBoxStatus, {}).Ask({value1, value2, value3, value4, value5, value6}, err);
} TAVIRON_GUARD_VOID(err)

// ---- Selectors

int32_t evue_SelectorCreate(Evue_Connection *connection, int32_t value1, int32_t value2, const char *name,
                            int32_t value3, int32_t count, const double *vertices, const char *text1,
                            const char *text2, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The list follows the indexes in kSelectorCreate: name is value 2, count is value 4, and the
  // two texts are values 5 and 6. The count appears again as the number of vertices to append.
  return CreateSelector(connection, kSelectorCreate, {value1, value2, name, value3, count, text1, text2}, count,
                        vertices, err);
} TAVIRON_GUARD(err, 0)

int32_t evue_SelectorCreateAlt(Evue_Connection *connection, int32_t value1, int32_t value2, int32_t extra,
                               const char *name, int32_t value3, int32_t count, const double *vertices,
                               const char *text1, const char *text2, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // extra goes last in the list although it is an earlier parameter, because kSelectorCreateAlt
  // reads it as value 7.
  return CreateSelector(connection, kSelectorCreateAlt, {value1, value2, name, value3, count, text1, text2, extra},
                        count, vertices, err);
} TAVIRON_GUARD(err, 0)

void evue_SelectorMove(Evue_Connection *connection, int32_t selector, int32_t count, const double *vertices,
                       Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Goes out with opcode 114; evue_SelectorUpdate takes the same path and record with opcode 1051.
  MoveSelector(connection, kSelectorMove, selector, count, vertices, err);
} TAVIRON_GUARD_VOID(err)

void evue_SelectorUpdate(Evue_Connection *connection, int32_t selector, int32_t count, const double *vertices,
                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  MoveSelector(connection, kSelectorUpdate, selector, count, vertices, err);
} TAVIRON_GUARD_VOID(err)

void evue_SelectorGetVertices(Evue_Connection *connection, int32_t selector, int32_t *count, double **vertices) try {
  // There is no error report to fill, so a count of 0 and a null array are how the caller learns
  // of a failure. Both are set before anything can return.
  if (count) *count = 0;
  if (vertices) *vertices = nullptr;
  int32_t n = 0;
  // Tests the pointer directly instead of calling Usable, as there is nowhere to report to. The
  // count is looked at after Ask has succeeded, and zero or a negative count ends here.
  if (!connection || !Command(connection, kSelectorGetVertices, {selector}).Ask({&n}, nullptr) || n <= 0) return;
  double *reals = nullptr;
  // Three vertices mean six reals. A count above 1073741823 would overflow when doubled, so -1 is
  // passed as the number of reals instead.
  if (!evue::ReadReals(evue::ReplyReader(connection), kVertices, n > INT32_MAX / 2 ? -1 : 2 * n, &reals, nullptr))
    return;
  // The count is handed out after the reals have been read, so it is not set without an array
  // behind it. The array then belongs to the caller, to be released with emsc_HeapFree; if the
  // caller gave no place for it, it is freed here.
  if (count) *count = n;
  if (vertices)
    *vertices = reals;
  else
    emsc_HeapFree(reals);
} TAVIRON_GUARD_QUIET_VOID

void evue_SelectorDestroy(Evue_Connection *connection, int32_t selector, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSelectorDestroy, {selector}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SelectorHideAll(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSelectorHideAll, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SelectorShowAll(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSelectorShowAll, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SelectorHome(Evue_Connection *connection, int32_t value1, int32_t value2, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSelectorHome, {value1, value2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SelectorSetColor(Evue_Connection *connection, int32_t selector, double red, double green, double blue,
                           Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The order of the list decides where each component lands: red at 16, green at 24, blue at 32.
  Issue(connection, kSelectorSetColor, {selector, red, green, blue}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SelectorDisable(Evue_Connection *connection, int32_t selector, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSelectorDisable, {selector}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SelectorEnable(Evue_Connection *connection, int32_t selector, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSelectorEnable, {selector}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SelectorRotBoxMarkCorner(Evue_Connection *connection, int32_t value1, int32_t value2) try {
  // Takes no error report, so nothing is cleared and failures are dropped.
  Issue(connection, kRotBoxMarkCorner, {value1, value2}, nullptr);
} TAVIRON_GUARD_QUIET_VOID

void evue_CreateNamedBoxSelector(Evue_Connection *connection, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                 const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kNamedBoxSelector, {x1, y1, x2, y2, name}, err);
} TAVIRON_GUARD_VOID(err)

void evue_CreateNamedCrosshairSelector(Evue_Connection *connection, int32_t x, int32_t y, const char *name,
                                       Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kNamedCrosshairSelector, {x, y, name}, err);
} TAVIRON_GUARD_VOID(err)

void evue_DestroyNamedSelector(Evue_Connection *connection, const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Checked here because the function builds its own variable-length Command instead of going
  // through Issue.
  if (!evue::Usable(connection, kDestroyNamedSelector.function, err)) return;
  // The name and its terminator.
  const std::size_t size = name ? strnlen(name, evue::kAreaSize) + 1 : 1;
  // The record is as long as the name needs: "box" takes 4 bytes after the header, and a null name
  // takes 1, the terminator alone. strnlen stops counting at kAreaSize, which bounds the scan of a
  // very long name, and a size that does not fit ends the call before anything is built.
  const int32_t length = evue::LengthOf(kDestroyNamedSelector.function, evue::kHeaderSize,
                                        static_cast<int64_t>(size), 1, err);
  if (length < 0) return;
  Command command(connection, kDestroyNamedSelector, {}, length);
  // The width passed equals the size counted above, so it includes the terminator.
  command.Writer().Text(evue::kHeaderSize, static_cast<int32_t>(size), name);
  command.Go(err);
} TAVIRON_GUARD_VOID(err)

void evue_SelectorSetArgs(Evue_Connection *connection, int32_t selector, int32_t value, Eerr_ErrorReport **err, ...) try {
  lower::Clear(err);
  va_list ap;
  va_start(ap, err);
  // The variable arguments are collected before the connection is checked, so va_end is reached
  // ahead of the early return. The vector holds pointers, not copies, so the caller's strings have
  // to last until the command is built.
  const std::vector<const char *> strings = evue::Strings(ap);
  va_end(ap);
  if (!evue::Usable(connection, kSelectorSetArgs.function, err)) return;
  // The size of the vector supplies the count at 16, which keeps it in step with the strings
  // written. Go gets no report, so err can show an unusable connection or an oversized list but
  // not a failed send.
  if (std::optional<Command> command = ArgsCommand(connection, kSelectorSetArgs,
                                                   {selector, value, static_cast<int32_t>(strings.size())}, strings, err))
    command->Go(nullptr);
} TAVIRON_GUARD_VOID(err)

Estr_StringList *evue_SelectorGetArgs(Evue_Connection *connection, int32_t, int32_t value, Eerr_ErrorReport **err,
                                      ...) try {
  lower::Clear(err);
  va_list ap;
  va_start(ap, err);
  // Collected before the first return, as in evue_SelectorSetArgs.
  const std::vector<const char *> strings = evue::Strings(ap);
  va_end(ap);
  if (!evue::Usable(connection, kSelectorGetArgs.function, err)) return nullptr;
  // The unnamed integer parameter is not sent; value goes to 12 and the number of strings to 16.
  std::optional<Command> command =
      ArgsCommand(connection, kSelectorGetArgs, {value, static_cast<int32_t>(strings.size())}, strings, err);
  if (!command) return nullptr;
  int32_t count = 0;
  Estr_StringList *list = nullptr;
  // Takes the reports of the exchange and of reading the texts, which are not passed on to err. A
  // null list with an empty err therefore means either such a failure or a reply with no strings.
  lower::CalleeReport dropped;
  // The order matters: count is meaningful once Ask has succeeded, and ReadTexts needs a count of
  // at least 1. An empty reply gives null, not an empty list.
  if (!command->Ask({&count}, &dropped) || count < 1 ||
      !evue::ReadTexts(evue::ReplyReader(connection), kArgStrings, count, &list, &dropped))
    return nullptr;
  return list;
} TAVIRON_GUARD(err, nullptr)

// ---- Links

void evue_CreateScreenLink(Evue_Connection *connection, int32_t display1, int32_t display2, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // display1 goes to 8 and display2 to 12, as in all the link commands, so swapping the arguments
  // swaps them in the record.
  Issue(connection, kCreateScreenLink, {display1, display2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_LinkCreate(Evue_Connection *connection, int32_t display1, int32_t display2, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kLinkCreate, {display1, display2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_LinkKeepFixedToScreen(Evue_Connection *connection, int32_t display1, int32_t display2,
                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kKeepFixedToScreen, {display1, display2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_LinkKeepFixedToData(Evue_Connection *connection, int32_t display1, int32_t display2,
                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kKeepFixedToData, {display1, display2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_LinkEnableBox(Evue_Connection *connection, int32_t display1, int32_t display2, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kEnableBox, {display1, display2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_LinkDisableBox(Evue_Connection *connection, int32_t display1, int32_t display2, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kDisableBox, {display1, display2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_LinkSetBoxState(Evue_Connection *connection, int32_t display1, int32_t display2, int32_t flag,
                          Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Any nonzero flag enables: 1 and -1 both send opcode 128, and 0 sends 129. The flag itself is
  // not sent.
  Issue(connection, flag ? kEnableBox : kDisableBox, {display1, display2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_LinkEnableAutoDelete(Evue_Connection *connection, int32_t display1, int32_t display2,
                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kEnableAutoDelete, {display1, display2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_LinkDisableAutoDelete(Evue_Connection *connection, int32_t display1, int32_t display2,
                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kDisableAutoDelete, {display1, display2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_LinkSetAutoDeleteState(Evue_Connection *connection, int32_t display1, int32_t display2, int32_t flag,
                                 Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The flag picks between opcodes 130 (nonzero) and 131 (zero), and a failure is reported under
  // the name of the enable or disable function, since that name comes from the row.
  Issue(connection, flag ? kEnableAutoDelete : kDisableAutoDelete, {display1, display2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_LinkEnableAutoZoom(Evue_Connection *connection, int32_t display1, int32_t display2,
                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kEnableAutoZoom, {display1, display2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_LinkDisableAutoZoom(Evue_Connection *connection, int32_t display1, int32_t display2,
                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kDisableAutoZoom, {display1, display2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_LinkSetAutoZoomState(Evue_Connection *connection, int32_t display1, int32_t display2, int32_t flag,
                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Same choice by flag: 137 to enable, 138 to disable.
  Issue(connection, flag ? kEnableAutoZoom : kDisableAutoZoom, {display1, display2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SpectralLinkCreate(Evue_Connection *connection, int32_t display1, int32_t display2,
                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSpectralLinkCreate, {display1, display2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SpectralLinkDisable(Evue_Connection *connection, int32_t display1, int32_t display2,
                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSpectralLinkDisable, {display1, display2}, err);
} TAVIRON_GUARD_VOID(err)

// ---- Picks

int32_t evue_PickCreate(Evue_Connection *connection, int32_t value1, int32_t value2, int32_t value3,
                        Evue_PickFunction function, void *clientData, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // AskInt makes this check too, but RegisterPick runs while its arguments are being evaluated.
  // Without the check here, a call on an unusable connection would register a function for a pick
  // that is not created.
  if (!evue::Usable(connection, kPickCreate.function, err)) return 0;
  // The viewer sees the registration's handle; the client data stays here.
  return AskInt(connection, kPickCreate, {value1, value2, value3, evue::RegisterPick(function, clientData)}, err);
} TAVIRON_GUARD(err, 0)

int32_t evue_PickToolCreate(Evue_Connection *connection, int32_t value1, int32_t value2, int32_t value3,
                            Evue_PickFunction function, void *clientData, Evue_PickToolFunction tool,
                            Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Checked first for the same reason as in evue_PickCreate; here two registrations would be made.
  if (!evue::Usable(connection, kPickToolCreate.function, err)) return 0;
  // Both functions are registered with the same client data but get separate handles. Values in a
  // braced list are evaluated left to right, so the pick function is registered before the tool
  // function.
  return AskInt(connection, kPickToolCreate,
                {value1, value2, value3, evue::RegisterPick(function, clientData),
                 evue::RegisterPickTool(tool, clientData)},
                err);
} TAVIRON_GUARD(err, 0)

void evue_PickDestroy(Evue_Connection *connection, int32_t pick, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kPickDestroy, {pick}, err);
} TAVIRON_GUARD_VOID(err)

void evue_PickSetCoordType(Evue_Connection *connection, int32_t pick, int32_t type, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kPickSetCoordType, {pick, type}, err);
} TAVIRON_GUARD_VOID(err)

// ---- Areas of interest

int32_t evue_NewAoi(Evue_Connection *connection, int32_t value, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return AskInt(connection, kNewAoi, {value}, err);
} TAVIRON_GUARD(err, 0)

void evue_LoadAoi(Evue_Connection *connection, int32_t value1, int32_t value2, const char *file,
                  Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kLoadAoi, {value1, value2, file}, err);
} TAVIRON_GUARD_VOID(err)

void evue_CloseAoi(Evue_Connection *connection, int32_t value1, int32_t value2, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kCloseAoi, {value1, value2}, err);
} TAVIRON_GUARD_VOID(err)

char *evue_GetAoi(Evue_Connection *connection, int32_t value1, int32_t value2, int32_t value3,
                  Eerr_ErrorReport **err) try {
  lower::Clear(err);
  std::string text;
  // Ask is reached when the connection is usable; either failure gives null, with the report in
  // err.
  if (!evue::Usable(connection, kGetAoi.function, err) ||
      !Command(connection, kGetAoi, {value1, value2, value3}).Ask({&text}, err))
    return nullptr;
  // The text is a heap copy that the caller owns and releases with emsc_HeapFree.
  return evue::HeapText(text);
} TAVIRON_GUARD(err, nullptr)

void evue_GetCurrentAoi(Evue_Connection *connection, int32_t *value1, int32_t *value2, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Both outputs read 0 if the connection turns out not to be usable; either pointer may be null
  // at this point.
  if (value1) *value1 = 0;
  if (value2) *value2 = 0;
  if (evue::Usable(connection, kGetCurrentAoi.function, err))
    Command(connection, kGetCurrentAoi, {}).Ask({value1, value2}, err);
} TAVIRON_GUARD_VOID(err)

int32_t evue_GetAoiInView(Evue_Connection *connection, int32_t view, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return AskInt(connection, kGetAoiInView, {view}, err);
} TAVIRON_GUARD(err, 0)

void evue_RefreshAreaOfInterest(Evue_Connection *connection, const Evue_AOIData *aoi, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Handled before the list below dereferences aoi. It is raised as a warning and built directly
  // rather than through lower::Report, and needs a non-null err because *err is passed in as well.
  if (!aoi) {
    if (err)
      *err = eerr_CreateErrorReport(kRefreshAoi.function, 1, EERR_WARNING, *err, "NULL Area Of Interest passed as arg");
    return;
  }
  // Just the identifier, extent, name and description are sent; the record's coordinates, flag and
  // other words stay on this side.
  Issue(connection, kRefreshAoi,
        {aoi->identifier, aoi->extent[0], aoi->extent[1], aoi->extent[2], aoi->extent[3], aoi->name, aoi->description},
        err);
} TAVIRON_GUARD_VOID(err)

void evue_GetAreaOfInterest(Evue_Connection *connection, int32_t, int32_t value1, int32_t value2, Evue_AOIData **aoi,
                            Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!evue::Usable(connection, kGetAreaOfInterest.function, err)) return;
  // The function fills a record the caller already has and does not create one, so both the
  // pointer and what it points to have to be there. evue_AOIDataCreate makes such a record.
  if (!aoi || !*aoi) {
    lower::Report(err, kGetAreaOfInterest.function, 2, "No area-of-interest record to fill");
    return;
  }
  // The whole reply is gathered in locals first, so that a failure part way through leaves the
  // caller's record as it was.
  int32_t words[4] = {};
  double extent[4] = {};
  std::string description, name;
  if (!Command(connection, kGetAreaOfInterest, {value1, value2}).Ask({&words[0], &words[1], &words[2], &words[3]}, err))
    return;
  // The row describes just the four words from 8 to 20. The rest of the same reply is read by
  // offset, so this has to happen before another command uses the connection.
  const evue::ReplyReader reader(connection);
  // The extent is at 24, 32, 40 and 48, ending at 56 where the description begins.
  for (int i = 0; i < 4; ++i)
    if (!reader.Real(24 + 8 * i, &extent[i], err)) return;
  // The description has 50 bytes from 56, which puts the name at 106.
  if (!evue::ReadText(reader, 56, 50, &description, err) || !evue::ReadText(reader, 106, evue::kText, &name, err))
    return;
  // Both copies are made before the old texts are freed. If the second one throws, its holder's
  // partner frees the first and the record is still intact. An empty text is stored as a null
  // pointer.
  lower::HeapPtr<char> newName(name.empty() ? nullptr : evue::HeapText(name));
  lower::HeapPtr<char> newDescription(description.empty() ? nullptr : evue::HeapText(description));
  Evue_AOIData *record = *aoi;
  // The reply's order is not the identifier first: the word at 8 goes to word2, the one at 12 to
  // identifier, then word3 and word4.
  record->word2 = words[0];
  record->identifier = words[1];
  record->word3 = words[2];
  record->word4 = words[3];
  std::memcpy(record->extent, extent, sizeof extent);
  // The old texts are released here, so the record passed in has to hold null or text from the
  // emsc heap, not literals. Its coordinates and flag are left alone.
  emsc_HeapFree(record->name);
  emsc_HeapFree(record->description);
  // release() hands the copies to the record, which frees them in evue_AOIDataDelete or on the
  // next refill.
  record->name = newName.release();
  record->description = newDescription.release();
} TAVIRON_GUARD_VOID(err)

Evue_AOIData *evue_AOIDataCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Taken from the emsc heap, to which evue_AOIDataDelete gives it back; it should not be released
  // with delete.
  auto *aoi = static_cast<Evue_AOIData *>(emsc_HeapMalloc(sizeof(Evue_AOIData)));
  if (!aoi) {
    lower::Report(err, "evue_AOIDataCreate", 1, "Out of memory");
    return nullptr;
  }
  aoi->flag = 1;
  return aoi;
} TAVIRON_GUARD(err, nullptr)

void evue_AOIDataDelete(Evue_AOIData *aoi, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Deleting a null record does nothing and leaves err cleared.
  if (!aoi) return;
  // The record owns its two texts and its coordinates, so they go first, while the pointers to
  // them can still be read. A failure in deleting the coordinates is not reported.
  emsc_HeapFree(aoi->name);
  emsc_HeapFree(aoi->description);
  egda_BaseDataDelete(aoi->coordinates, nullptr);
  emsc_HeapFree(aoi);
} TAVIRON_GUARD_VOID(err)

Evue_AOIData *evue_AOIDataCopy(const Evue_AOIData *source, Evue_AOIData *target, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!source) {
    lower::Report(err, "evue_AOIDataCopy", 1, "No area of interest to copy");
    return nullptr;
  }
  // Copying a record onto itself leaves it unchanged.
  if (source == target) return target;
  // Everything the copy owns is made before the target gives anything up.
  lower::HeapPtr<char> name(Duplicate(source->name));
  // If this throws, name is freed by its holder and the target has not been touched.
  lower::HeapPtr<char> description(Duplicate(source->description));
  lower::MatrixPtr coordinates;
  // A source without coordinates gives a copy without them; that is not an error. If the copy
  // itself fails, the callee's report is wrapped under code 2 and the target is still as it was.
  if (source->coordinates) {
    lower::CalleeReport inner;
    coordinates.reset(egda_BaseDataCopy(source->coordinates, nullptr, &inner));
    if (!coordinates) {
      lower::ReportCallee(err, inner, "evue_AOIDataCopy", 2, "egda_BaseDataCopy");
      return nullptr;
    }
  }
  // Holds a record made here until the copy is complete; it stays empty when the caller supplies
  // the target.
  lower::HeapPtr<Evue_AOIData> made;
  if (!target) {
    made.reset(static_cast<Evue_AOIData *>(emsc_HeapMalloc(sizeof(Evue_AOIData))));
    if (!made) throw std::bad_alloc();
    target = made.get();
  } else {
    // A supplied target loses its own members, so it has to be a properly filled record and not
    // raw memory. From here to the end nothing may return early or throw, because until the
    // pointers are replaced they refer to freed memory.
    emsc_HeapFree(target->name);
    emsc_HeapFree(target->description);
    egda_BaseDataDelete(target->coordinates, nullptr);
  }
  *target = *source;
  // The assignment above also copied the source's three pointers. They are replaced at once with
  // the target's own copies; otherwise both records would free the same memory.
  target->name = name.release();
  target->description = description.release();
  target->coordinates = coordinates.release();
  // Ownership of a new record passes to the caller through the returned pointer. For a supplied
  // target this has no effect.
  made.release();
  return target;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
