// Viewer commands of displays, views, frames, map compositions and layers, and the viewer's
// application functions: one row per command, and each sender hands its arguments to its row.
#include <algorithm>
#include <cstdarg>
#include <new>
#include <optional>
#include <cstring>
#include <string>

#include "efio.h"
#include "emsc.h"
#include "evue.h"
#include "evue_layout_internal.h"
#include "guard.h"
#include "internal.h"
#include "ownership.h"

namespace lower = taviron::lower;
namespace evue = taviron::evue;
using evue::C;
using evue::Command;
using evue::Field;
using evue::I;
using evue::Layout;
using evue::Put;
using evue::R;
using evue::RI;
using evue::RR;
using evue::RT;
using evue::Sender;
using evue::T;

namespace {

// These three build fields whose Put kind differs from the plain ones. The row only records the
// kind: at is the byte offset in the command area and arg the position, from 0, in the value list
// that the sender passes.
constexpr Field NonNegative(int32_t at, int32_t arg) { return {at, Put::NonNegative, arg}; }
constexpr Field AtLeastOne(int32_t at, int32_t arg) { return {at, Put::AtLeastOne, arg}; }
constexpr Field Flag(int32_t at, int32_t arg) { return {at, Put::Flag, arg}; }

// ---- Displays
constexpr Layout kCreateDisplay{"evue_CreateDisplay", 15, Sender::Query, 28,
                                {NonNegative(8, 0), NonNegative(12, 1), I(16, 2), I(20, 3), C(24, 0)}, {RI(24)}};
// A row made with As takes another function name and opcode and shares the rest with its source,
// so moving a field in kCreateDisplay moves it for this command too. The same holds for the other
// rows derived with As below.
constexpr Layout kCreateDisplayWithCanvas = kCreateDisplay.As("evue_CreateDisplayWithCanvas", 143);
// The name starts at byte 28 and takes 256 bytes, which gives the length 284. Byte 24 appears both
// in the request and as the result; the two do not collide, because requests are built in the
// connection's command area and answers are read from its reply area.
constexpr Layout kCreateDisplayNamed{"evue_CreateDisplayNamed", 1050, Sender::Query, 284,
                                     {NonNegative(8, 0), NonNegative(12, 1), I(16, 2), I(20, 3), C(24, 0), T(28, 4)},
                                     {RI(24)}};
// Carries the same opcode, 15, as kCreateDisplay, with length 16 instead of 28 and another Sender.
// A search by opcode alone therefore finds two rows.
constexpr Layout kDisplayCopy{"evue_DisplayCopy", 15, Sender::Fill, 16, {I(8, 0), I(12, 1)}};
// A command naming the display at 8.
constexpr Layout Display(const char *function, int32_t opcode, int32_t length) {
  // The one field ends at byte 12, yet some callers state a length of 16 or 212. The length
  // therefore has to be given for each command and cannot be worked out from the field.
  return {function, opcode, Sender::Send, length, {I(8, 0)}};
}
constexpr Layout kSaveLayersInDisplay = Display("evue_SaveLayersInDisplay", 16, 12);
constexpr Layout kDestroyDisplay = Display("evue_DestroyDisplay", 29, 12);
constexpr Layout kResetDisplay = Display("evue_ResetDisplay", 30, 12);
constexpr Layout kEnableRefresh = Display("evue_DisplayEnableRefresh", 54, 212);
constexpr Layout kDisableRefresh = Display("evue_DisplayDisableRefresh", 55, 212);
constexpr Layout kFitToScreen = Display("evue_DisplayFitToScreen", 58, 212);
constexpr Layout kEnableAutoFit = Display("evue_DisplayEnableAutoFit", 59, 212);
constexpr Layout kDisableAutoFit = Display("evue_DisplayDisableAutoFit", 60, 212);
constexpr Layout kFitToFrame = Display("evue_FitToFrame", 61, 212);
constexpr Layout kFitFrameToImage = Display("evue_FitFrameToImage", 62, 212);
constexpr Layout kForceLock = Display("evue_DisplayForceLockToULCorner", 63, 212);
constexpr Layout kForceNotLock = Display("evue_DisplayForceNotLockToULCorner", 64, 212);
constexpr Layout kUserPrefLock = Display("evue_DisplayUseUserPrefLockToULCorner", 65, 212);
constexpr Layout kPreserveCenter = Display("evue_DisplayPreserveCenter", 66, 212);
constexpr Layout kRestoreCenter = Display("evue_DisplayRestoreCenter", 67, 212);
constexpr Layout kLower = Display("evue_DisplayLower", 1079, 212);
constexpr Layout kRaise = Display("evue_DisplayRaise", 1080, 212);
constexpr Layout kClose = Display("evue_DisplayClose", 1081, 212);
// Keeps the function name of kClose, so a failure of either close command is reported as
// evue_DisplayClose; only the opcode differs, 1082 against 1081.
constexpr Layout kCloseFlagged = kClose.As("evue_DisplayClose", 1082);
constexpr Layout kHide = Display("evue_DisplayHide", 1083, 212);
constexpr Layout kShow = Display("evue_DisplayShow", 1084, 212);
constexpr Layout kIsWorkspace{"evue_DisplayIsWorkspace", 68, Sender::Query, 16, {I(8, 0)}, {RI(12)}};
constexpr Layout kMenubarShow{"evue_MenubarShow", 120, Sender::Send, 12};
constexpr Layout kMenubarHide{"evue_MenubarHide", 121, Sender::Send, 12};
constexpr Layout kMenuUsePipe{"evue_MenuUsePipe", 122, Sender::Send, 12};
// The text field is 200 bytes here, not the usual 256: from byte 12 it ends at 212, the command's
// length. The result sits in front of it, at byte 8 of the reply.
constexpr Layout kSelectViewer{"evue_SelectViewer", 1027, Sender::Query, 212, {T(12, 0, 200, " ")}, {RI(8)}};
constexpr Layout kShowLayerTools = Display("evue_ShowLayerTools", 1030, 16);

// ---- Frames, views and transforms
constexpr Layout kDefineFrame{"evue_DefineFrame", 17, Sender::Send, 28, {I(8, 0), I(12, 1), I(16, 2), I(20, 3), I(24, 4)}};
// The first value goes to byte 24, behind the other two at 8 and 12, so the order of the value
// list is not the order of the bytes.
constexpr Layout kSetCanvasXY{"evue_SetCanvasXY", 26, Sender::Fill, 284, {I(24, 0), I(8, 1), I(12, 2)}};
constexpr Layout kGetCanvasXY{"evue_GetCanvasXY", 1004, Sender::Fill, 16, {}, {RI(8), RI(12)}};
// The six coefficients lie 8 bytes apart from byte 16 to byte 56 and end at 64. The stated length
// of 320 leaves another 256 bytes after them, the place where the reply to kGetAffineTransform
// carries its text.
constexpr Layout kSetAffineTransform{"evue_SetAffineTransform", 35, Sender::Send, 320,
                                     {I(8, 0), I(12, 1), R(16, 2), R(24, 3), R(32, 4), R(40, 5), R(48, 6), R(56, 7)}};
// The coefficients have the same offsets as in kSetAffineTransform, but they are values 0 to 5
// here rather than 2 to 7, because this command has no two leading ints in its value list.
constexpr Layout kSetAffineMapTransform{"evue_Layer_SetAffineMapTransform", 36, Sender::Fill, 320,
                                        {C(12, 0), R(16, 0), R(24, 1), R(32, 2), R(40, 3), R(48, 4), R(56, 5)}};
constexpr Layout kEnableTransform{"evue_EnableTransform", 37, Sender::Fill, 0};
constexpr Layout kDisableTransform{"evue_DisableTransform", 38, Sender::Fill, 0};
constexpr Layout kSetFrameLabel{"evue_SetFrameLabel", 39, Sender::Send, 268, {I(8, 0), T(12, 1)}};
// The four results fill bytes 12 to 28 in the order in which evue_GetFrame passes its output
// pointers. kGetWindow shares the layout.
constexpr Layout kGetFrame{"evue_GetFrame", 1001, Sender::Query, 28, {I(8, 0)}, {RI(12), RI(16), RI(20), RI(24)}};
constexpr Layout kGetWindow = kGetFrame.As("evue_GetWindow", 1002);
constexpr Layout kGetDisplayNumbers{"evue_GetDisplayNumbers", 1005, Sender::Query, 12, {}, {RI(8)}};
// This row and the next mirror each other: byte 8 holds the view number and byte 12 the handle in
// both, and each sends the one and reads the other.
constexpr Layout kViewHandleFromNumber{"evue_GetViewHandleFromNumber", 1006, Sender::Query, 16, {I(8, 0)}, {RI(12)}};
constexpr Layout kViewNumberFromHandle{"evue_GetViewNumberFromHandle", 1007, Sender::Query, 16, {I(12, 0)}, {RI(8)}};
// The count comes back at byte 16 and the names follow from byte 20. The length 1300 has room for
// five of them, 20 + 5 * 256, but it belongs to the request; reading is bounded by the length word
// of the reply.
constexpr Layout kGetDisplayNames{"evue_GetDisplayNames", 1008, Sender::Query, 1300, {I(8, 0)}, {RI(16)}};
// The name fills bytes 8 to 264 and three reals follow at 264, 272 and 280, ending at the length,
// 288. Changing the size of the text would mean moving the reals.
constexpr Layout kCompositionBackground{"evue_CompositionBackground", 1014, Sender::Send, 288,
                                        {T(8, 0), R(264, 1), R(272, 2), R(280, 3)}};
constexpr Layout kViewerToMap{"evue_ViewerToMap", 1015, Sender::Send, 272, {I(8, 0), T(12, 1), I(268, 2)}};
// The first value goes to byte 48, behind the four reals that fill 16 to 48, and the second to
// byte 8. kLayerUpdateRegion has the same flag and reals but no field at 48, and its first value
// is the one at byte 8.
constexpr Layout kSetViewArea{"evue_SetViewArea", 1035, Sender::Send, 56,
                              {I(48, 0), I(8, 1), Flag(12, 2), R(16, 3), R(24, 4), R(32, 5), R(40, 6)}};
constexpr Layout kLayerUpdateRegion{"evue_LayerUpdateRegion", 75, Sender::Send, 56,
                                    {I(8, 0), Flag(12, 1), R(16, 2), R(24, 3), R(32, 4), R(40, 5)}};
constexpr Layout kViewDumpState{"evue_ViewDumpState", 1048, Sender::Send, 268, {I(8, 0), T(12, 1)}};
constexpr Layout kSessionDumpState = kViewDumpState.As("evue_SessionDumpState", 1096);
constexpr Layout kViewLoadState{"evue_ViewLoadState", 1049, Sender::Query, 268, {I(8, 0), T(12, 1)}, {RI(8)}};
constexpr Layout kSessionLoadState = kViewLoadState.As("evue_SessionLoadState", 1097);
// The two values are sent at 20 and 24, and the text answer starts at 28, directly behind them.
constexpr Layout kScreenToMapTransform{"evue_GetScreenToMapTransform", 1075, Sender::Query, 288, {I(20, 0), I(24, 1)},
                                       {RT(28)}};
constexpr Layout kGetAffineTransform{"evue_GetAffineTransform", 1078, Sender::Query, 320, {I(8, 0)},
                                     {RR(16), RR(24), RR(32), RR(40), RR(48), RR(56)}};
// This row and the next share one layout: canvas ints at 16 and 20, map reals at 24 and 32. What
// one direction sends, the other reads back, so an offset changed in one must change in both.
constexpr Layout kCanvasToMap{"evue_ConvertCanvasToMapCoords", 1022, Sender::Query, 40,
                              {I(8, 0), I(12, 1), I(16, 2), I(20, 3)}, {RR(24), RR(32)}};
constexpr Layout kMapToCanvas{"evue_ConvertMapToCanvasCoords", 1023, Sender::Query, 40,
                              {I(8, 0), I(12, 1), R(24, 2), R(32, 3)}, {RI(16), RI(20)}};

// ---- Map compositions
constexpr Layout kDisplayMapComposition{
    "evue_DisplayMapComposition", 72, Sender::Send, 648,
    {T(136, 0), I(8, 1), T(392, 2, evue::kText, "none"), R(16, 3), R(24, 4), T(56, 5, 56), R(32, 6),
     NonNegative(40, 7), NonNegative(44, 8), AtLeastOne(48, 9), AtLeastOne(52, 10), R(112, 11), R(120, 12),
     R(128, 13)}};

// ---- Layers
constexpr Layout kOpenAnnotationLayer{"evue_OpenAnnotationLayerForFileorMapCoords", 18, Sender::Query, 276,
                                      {I(8, 0), T(16, 1), I(272, 2)}, {RI(12)}};
// The file name fills bytes 20 to 276 and the stretch follows at 276, ending at the length, 280.
// kOpenReliefLayer is derived from this row and depends on the same offsets.
constexpr Layout kOpenGrayScaleLayer{"evue_OpenGrayScaleLayerWithStretch", 19, Sender::Query, 280,
                                     {I(8, 0), T(20, 1), I(16, 2), I(276, 3)}, {RI(12)}};
// Unlike the other layer rows, this one puts the file name first, at bytes 8 to 264, then the
// value at 264 and the display at 268. The layer handle comes back at 272.
constexpr Layout kOpenPseudoColorLayer{"evue_OpenPseudoColorLayer", 20, Sender::Query, 276,
                                       {I(268, 0), T(8, 1), I(264, 2)}, {RI(272)}};
constexpr Layout kOpenReliefLayer = kOpenGrayScaleLayer.As("evue_OpenReliefLayer", 21);
// The three band values come first, at 8, 12 and 16, then the display at 20. The file name starts
// at 28 because the reply uses byte 24 for the layer handle; it ends at 284, where the stretch
// goes.
constexpr Layout kOpenTrueColorLayer{"evue_OpenTrueColorLayerWithStretch", 22, Sender::Query, 288,
                                     {I(20, 0), T(28, 1), I(8, 2), I(12, 3), I(16, 4), I(284, 5)}, {RI(24)}};
// The two names fill bytes 16 to 272 and 272 to 528, and the value at 528 ends the command at 532.
// kCreateVectorLayer has a third name at 528 instead, which makes its length 784.
constexpr Layout kOpenVectorLayer{"evue_OpenVectorLayer", 23, Sender::Query, 532, {I(8, 0), T(16, 1), T(272, 2), I(528, 3)},
                                  {RI(12)}};
constexpr Layout kCreateVectorLayer{"evue_CreateVectorLayer", 24, Sender::Query, 784,
                                    {I(8, 0), T(16, 1), T(272, 2), T(528, 3)}, {RI(12)}};
// Display serves for layers too: byte 8 then holds a layer handle instead of a display, as in
// kSaveLayer.
constexpr Layout kLayerClose = Display("evue_LayerClose", 74, 16);
constexpr Layout kSetLayerTmpFlag{"evue_SetLayerTmpFlag", 1037, Sender::Send, 16, {I(8, 0), I(12, 1)}};
constexpr Layout kSaveLayer = Display("evue_SaveLayer", 1094, 12);
constexpr Layout kSaveVectorLayerAs{"evue_SaveVectorLayerAs", 1095, Sender::Send, 268, {T(8, 0), I(264, 1)}};
constexpr Layout kTopLayerHandle{"evue_GetTopLayerHandle", 1032, Sender::Query, 16, {I(8, 0)}, {RI(12)}};
constexpr Layout kTopRasterLayerHandle = kTopLayerHandle.As("evue_GetTopRasterLayerHandle", 1033);
constexpr Layout kTopNonFrameLayerHandle = kTopLayerHandle.As("evue_GetTopNonFrameLayerHandle", 1074);
// The count is at byte 16 and the names start at 20, as in the reply to kGetDisplayNames. The
// length 788 matches three names: 20 + 3 * 256.
constexpr Layout kLayerNamesFromHandle{"evue_GetLayerNamesFromHandle", 1034, Sender::Query, 788, {I(12, 0)}, {RI(16)}};
constexpr Layout kLayerHandlesFromView{"evue_GetLayerHandlesFromView", 1036, Sender::Query, 16, {I(8, 0)}, {RI(12)}};
// The row lists no results although the reply is long; evue_GetLayerInfo reads the fields itself,
// because they go into a record and include texts that need a fixed size.
constexpr Layout kGetLayerInfo{"evue_GetLayerInfo", 1039, Sender::Query, 1848, {I(8, 0)}};
constexpr Layout kSetTopLayerKernel{"evue_Convolve_SetTopLayerKernel", 1016, Sender::Send, 524,
                                    {I(8, 0), T(12, 1), T(268, 2)}};
constexpr Layout kClearTopLayerKernel = Display("evue_Convolve_ClearTopLayerKernel", 1017, 12);
constexpr Layout kContrastSimple = Display("evue_Contrast_Adjust_Simple", 11, 16);
constexpr Layout kContrastPiecewise = Display("evue_Contrast_Adjust_PiecewiseLinear", 12, 16);
constexpr Layout kContrastGrTab = Display("evue_Contrast_Adjust_GrTab", 13, 16);
constexpr Layout kContrastLibrarian = Display("evue_Contrast_Librarian", 14, 16);

// ---- Viewer application functions: 8 display, 12 count, 16 + 256 i the strings
constexpr Layout kApplicationCommand{"evue_ApplicationFunctionCommand", 1066, Sender::Send, 16, {I(8, 0), I(12, 1)}};
// Byte 12 has two uses: in the request it holds the number of strings sent, in the reply the
// number of strings returned.
constexpr Layout kApplicationQuery{"evue_ApplicationFunctionQuery", 1067, Sender::Query, 16, {I(8, 0), I(12, 1)},
                                   {RI(12)}};
// String i starts at 16 + 256 * i in the request and in the reply alike, so the third one is at
// byte 528.
constexpr int32_t kApplicationStrings = 16;

// Sends a row that takes one or more values and no results.
void Issue(Evue_Connection *connection, const Layout &layout, std::initializer_list<evue::Value> values,
           Eerr_ErrorReport **err) {
  // The connection is tested before the Command is built, since building it writes into the
  // connection's command area. An unusable connection is reported under the row's function name
  // and nothing is written. The value list may be empty for rows without fields, such as
  // kMenubarShow.
  if (evue::Usable(connection, layout.function, err)) Command(connection, layout, values).Go(err);
}

// A query of one int result (0 on failure).
int32_t AskInt(Evue_Connection *connection, const Layout &layout, std::initializer_list<evue::Value> values,
               Eerr_ErrorReport **err) {
  // An answer of 0 from the viewer looks the same as a failure; a caller who needs to know the
  // difference has to look at err.
  int32_t result = 0;
  if (evue::Usable(connection, layout.function, err)) Command(connection, layout, values).Ask({&result}, err);
  return result;
}

// A query of one text result (null on failure).
char *AskText(Evue_Connection *connection, const Layout &layout, std::initializer_list<evue::Value> values,
              Eerr_ErrorReport **err) {
  std::string text;
  // The order of the two tests matters: the command is built only when the connection has passed.
  if (!evue::Usable(connection, layout.function, err) || !Command(connection, layout, values).Ask({&text}, err))
    return nullptr;
  // The text is a local string, so the caller gets a heap copy of its own.
  return evue::HeapText(text);
}

// A query answered by a count at the row's reply field and count texts of 256 bytes from at.
Estr_StringList *AskTexts(Evue_Connection *connection, const Layout &layout, std::initializer_list<evue::Value> values,
                          int32_t at, Eerr_ErrorReport **err) {
  int32_t count = 0;
  Estr_StringList *list = nullptr;
  if (!evue::Usable(connection, layout.function, err) || !Command(connection, layout, values).Ask({&count}, err))
    return nullptr;
  // A negative count is read as 0. The reader looks straight into the connection's reply area, so
  // the texts must be fetched before another reply replaces this one.
  evue::ReadTexts(evue::ReplyReader(connection), at, count < 0 ? 0 : count, &list, err);
  return list;
}

// An application-function command: display, the count and the strings from 16 on; none (reported,
// nothing written) when they do not fit.
std::optional<Command> ApplicationCommand(Evue_Connection *connection, const Layout &layout, int32_t display,
                                          const std::vector<const char *> &strings, Eerr_ErrorReport **err) {
  // The check comes before anything is written, with the number of strings still in 64 bits. Two
  // strings need 16 + 2 * 256 = 528 bytes; when they do not fit, the result is negative and the
  // area stays as it was.
  const int32_t length = evue::LengthOf(layout.function, kApplicationStrings,
                                        static_cast<int64_t>(strings.size()), evue::kText, err);
  if (length < 0) return std::nullopt;
  // Cannot lose digits: a number of strings that passed the length check is small.
  const auto count = static_cast<int32_t>(strings.size());
  // The Command is built in place inside the optional. The list's type is spelled out because a
  // forwarding constructor cannot deduce it from bare braces. The computed length is passed as
  // well, in place of the row's 16.
  std::optional<Command> command(std::in_place, connection, layout, std::initializer_list<evue::Value>{display, count},
                                 length);
  // The strings go in after the Command has been built, each into its own 256-byte field, so a
  // string of more than 255 characters is cut.
  for (int32_t i = 0; i < count; ++i)
    command->Writer().Text(kApplicationStrings + evue::kText * i, evue::kText, strings[static_cast<std::size_t>(i)]);
  return command;
}

} // namespace

extern "C" {

// ---- Displays

int32_t evue_CreateDisplay(Evue_Connection *connection, int32_t value1, int32_t value2, int32_t value3,
                           int32_t value4, Eerr_ErrorReport **err) try {
  // err is cleared before any work, so a report found there afterwards comes from this call. The
  // other senders that take err do the same, or leave it to the sender they forward to.
  lower::Clear(err);
  return AskInt(connection, kCreateDisplay, {value1, value2, value3, value4}, err);
} TAVIRON_GUARD(err, 0)

int32_t evue_CreateDisplayWithCanvas(Evue_Connection *connection, int32_t value1, int32_t value2,
                                     int32_t value3, int32_t value4, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return AskInt(connection, kCreateDisplayWithCanvas, {value1, value2, value3, value4}, err);
} TAVIRON_GUARD(err, 0)

int32_t evue_CreateDisplayNamed(Evue_Connection *connection, int32_t value1, int32_t value2,
                                int32_t value3, int32_t value4, const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A missing name gives 0 without a report and without sending anything, unlike the other
  // failures of this call.
  if (!name) return 0;
  return AskInt(connection, kCreateDisplayNamed, {value1, value2, value3, value4, name}, err);
} TAVIRON_GUARD(err, 0)

void evue_DisplayCopy(Evue_Connection *connection, int32_t value1, int32_t value2, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kDisplayCopy, {value1, value2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SaveLayersInDisplay(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSaveLayersInDisplay, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_DestroyDisplay(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kDestroyDisplay, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_ResetDisplay(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kResetDisplay, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_DisplayEnableRefresh(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kEnableRefresh, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_DisplayDisableRefresh(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kDisableRefresh, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_DisplayFitToScreen(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kFitToScreen, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_DisplayEnableAutoFit(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kEnableAutoFit, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_DisplayDisableAutoFit(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kDisableAutoFit, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_FitToFrame(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kFitToFrame, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_FitFrameToImage(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kFitFrameToImage, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_DisplayForceLockToULCorner(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kForceLock, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_DisplayForceNotLockToULCorner(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kForceNotLock, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_DisplayUseUserPrefLockToULCorner(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kUserPrefLock, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_DisplayPreserveCenter(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kPreserveCenter, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_DisplayRestoreCenter(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kRestoreCenter, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_DisplayLower(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kLower, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_DisplayRaise(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kRaise, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_DisplayClose(Evue_Connection *connection, int32_t display, int32_t flag, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Any nonzero flag selects opcode 1082, zero selects 1081; the flag itself is not sent.
  Issue(connection, flag ? kCloseFlagged : kClose, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_DisplayHide(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kHide, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_DisplayShow(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kShow, {display}, err);
} TAVIRON_GUARD_VOID(err)

int32_t evue_DisplayIsWorkspace(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The query's report is dropped, so an unusable connection or a failed query gives a plain 0,
  // the same as a "no" from the viewer.
  lower::CalleeReport dropped;
  return AskInt(connection, kIsWorkspace, {display}, &dropped);
} TAVIRON_GUARD(err, 0)

void evue_MenubarShow(Evue_Connection *connection, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kMenubarShow, {}, err);
} TAVIRON_GUARD_VOID(err)

void evue_MenubarHide(Evue_Connection *connection, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kMenubarHide, {}, err);
} TAVIRON_GUARD_VOID(err)

void evue_MenuUsePipe(Evue_Connection *connection, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kMenuUsePipe, {}, err);
} TAVIRON_GUARD_VOID(err)

int32_t evue_SelectViewer(Evue_Connection *connection, const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return AskInt(connection, kSelectViewer, {name}, err);
} TAVIRON_GUARD(err, 0)

void evue_ShowLayerTools(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kShowLayerTools, {display}, err);
} TAVIRON_GUARD_VOID(err)

// ---- Frames, views and transforms

void evue_DefineFrame(Evue_Connection *connection, int32_t value1, int32_t value2, int32_t value3,
                      int32_t value4, int32_t value5, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kDefineFrame, {value1, value2, value3, value4, value5}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SetCanvasXY(Evue_Connection *connection, int32_t value1, int32_t value2, int32_t value3,
                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSetCanvasXY, {value1, value2, value3}, err);
} TAVIRON_GUARD_VOID(err)

void evue_GetCanvasXY(Evue_Connection *connection, int32_t *x, int32_t *y, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The outputs are zeroed before the connection is tested, so a caller who ignores err still
  // finds defined values. Either pointer may be null.
  if (x) *x = 0;
  if (y) *y = 0;
  if (!evue::Usable(connection, kGetCanvasXY.function, err)) return;
  // This is the one sender that calls Read. Its row has Sender::Fill, while the rows run through
  // Ask have Sender::Query; keep the row's Sender and the call in step when changing either.
  Command(connection, kGetCanvasXY, {}).Read({x, y}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SetAffineTransform(Evue_Connection *connection, int32_t value1, const double *coefficients,
                             int32_t value2, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The connection is tested first, so a call with neither a connection nor coefficients reports
  // the connection.
  if (!evue::Usable(connection, kSetAffineTransform.function, err)) return;
  if (!coefficients) {
    lower::Report(err, kSetAffineTransform.function, 2, "No transform coefficients");
    return;
  }
  // The array must hold at least six doubles. With two ints ahead of them in the list, c[0] is
  // value 2 and goes to byte 16, and c[5] is value 7 and goes to byte 56.
  const double *c = coefficients;
  Command(connection, kSetAffineTransform, {value1, value2, c[0], c[1], c[2], c[3], c[4], c[5]}).Go(err);
} TAVIRON_GUARD_VOID(err)

void evue_Layer_SetAffineMapTransform(Evue_Connection *connection, const double *coefficients,
                                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!evue::Usable(connection, kSetAffineMapTransform.function, err)) return;
  if (!coefficients) {
    lower::Report(err, kSetAffineMapTransform.function, 2, "No transform coefficients");
    return;
  }
  // Six doubles are read here too, but c[0] is value 0 of this row; adding an int in front of the
  // list would shift each coefficient to the wrong field.
  const double *c = coefficients;
  Command(connection, kSetAffineMapTransform, {c[0], c[1], c[2], c[3], c[4], c[5]}).Go(err);
} TAVIRON_GUARD_VOID(err)

void evue_EnableTransform(Evue_Connection *connection, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kEnableTransform, {}, err);
} TAVIRON_GUARD_VOID(err)

void evue_DisableTransform(Evue_Connection *connection, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kDisableTransform, {}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SetFrameLabel(Evue_Connection *connection, int32_t frame, const char *label, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSetFrameLabel, {frame, label}, err);
} TAVIRON_GUARD_VOID(err)

void evue_GetFrame(Evue_Connection *connection, int32_t frame, int32_t *value1, int32_t *value2,
                   int32_t *value3, int32_t *value4, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The outputs given are set to 0 ahead of the query, so a failed connection test leaves zeros
  // instead of stale numbers; null ones are skipped.
  for (int32_t *out : {value1, value2, value3, value4})
    if (out) *out = 0;
  // The pointers must stay in the order of the row's results, which come from bytes 12, 16, 20 and
  // 24.
  if (evue::Usable(connection, kGetFrame.function, err))
    Command(connection, kGetFrame, {frame}).Ask({value1, value2, value3, value4}, err);
} TAVIRON_GUARD_VOID(err)

void evue_GetWindow(Evue_Connection *connection, int32_t window, int32_t *value1, int32_t *value2,
                    int32_t *value3, int32_t *value4, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  for (int32_t *out : {value1, value2, value3, value4})
    if (out) *out = 0;
  if (evue::Usable(connection, kGetWindow.function, err))
    Command(connection, kGetWindow, {window}).Ask({value1, value2, value3, value4}, err);
} TAVIRON_GUARD_VOID(err)

int32_t *evue_GetDisplayNumbers(Evue_Connection *connection, int32_t *count, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Set before the first return, so count is 0 whenever the result is null.
  if (count) *count = 0;
  int32_t word = 0;
  if (!evue::Usable(connection, kGetDisplayNumbers.function, err) ||
      !Command(connection, kGetDisplayNumbers, {}).Ask({&word}, err))
    return nullptr;
  // The count is the low half of the word (the high half is the viewer's).
  const int32_t n = static_cast<int16_t>(static_cast<uint32_t>(word) & 0xFFFFu);
  // No displays gives null without a report, so a null result alone does not mean that the query
  // failed.
  if (n <= 0) return nullptr;
  int32_t *numbers = nullptr;
  // The numbers start at byte 12, directly behind the count word at 8. count is set only after the
  // whole array has been read, and the array then belongs to the caller.
  if (!evue::ReadInts(evue::ReplyReader(connection), 12, n, &numbers, err)) return nullptr;
  if (count) *count = n;
  return numbers;
} TAVIRON_GUARD(err, nullptr)

int32_t evue_GetViewHandleFromNumber(Evue_Connection *connection, int32_t view, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return AskInt(connection, kViewHandleFromNumber, {view}, err);
} TAVIRON_GUARD(err, 0)

int32_t evue_GetViewNumberFromHandle(Evue_Connection *connection, int32_t handle, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return AskInt(connection, kViewNumberFromHandle, {handle}, err);
} TAVIRON_GUARD(err, 0)

Estr_StringList *evue_GetDisplayNames(Evue_Connection *connection, int32_t value, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // 20 is the first byte behind the count, which the row reads at 16.
  return AskTexts(connection, kGetDisplayNames, {value}, 20, err);
} TAVIRON_GUARD(err, nullptr)

void evue_CompositionBackground(Evue_Connection *connection, const char *name, double value1,
                                double value2, double value3, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kCompositionBackground, {name, value1, value2, value3}, err);
} TAVIRON_GUARD_VOID(err)

void evue_ViewerToMap(Evue_Connection *connection, int32_t value1, const char *text, int32_t value2,
                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kViewerToMap, {value1, text, value2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SetViewArea(Evue_Connection *connection, int32_t value1, int32_t value2, int32_t flag,
                      double x1, double y1, double x2, double y2, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The list follows the argument numbers in the row, not the byte order: value1 ends up at byte
  // 48 and value2 at byte 8.
  Issue(connection, kSetViewArea, {value1, value2, flag, x1, y1, x2, y2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_LayerUpdateRegion(Evue_Connection *connection, int32_t layer, int32_t flag, double x1,
                            double y1, double x2, double y2, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kLayerUpdateRegion, {layer, flag, x1, y1, x2, y2}, err);
} TAVIRON_GUARD_VOID(err)

void evue_ViewDumpState(Evue_Connection *connection, int32_t view, const char *file, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kViewDumpState, {view, file}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SessionDumpState(Evue_Connection *connection, int32_t view, const char *file, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSessionDumpState, {view, file}, err);
} TAVIRON_GUARD_VOID(err)

int32_t evue_ViewLoadState(Evue_Connection *connection, int32_t view, const char *file, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return AskInt(connection, kViewLoadState, {view, file}, err);
} TAVIRON_GUARD(err, 0)

int32_t evue_SessionLoadState(Evue_Connection *connection, int32_t view, const char *file,
                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return AskInt(connection, kSessionLoadState, {view, file}, err);
} TAVIRON_GUARD(err, 0)

char *evue_GetScreenToMapTransform(Evue_Connection *connection, int32_t value1, int32_t value2,
                                   Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return AskText(connection, kScreenToMapTransform, {value1, value2}, err);
} TAVIRON_GUARD(err, nullptr)

char *evue_GetAffineTransform(Evue_Connection *connection, int32_t value, double *coefficients,
                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The coefficients are collected in a local array so that a failure in the query or in the text
  // leaves the caller's array untouched.
  double c[6] = {};
  std::string text;
  // Three steps, each needed by the next: the query fills the reply, the six reals come from bytes
  // 16 to 64 through the row, and the text is then read by hand from byte 64, right behind the
  // last real at 56.
  if (!evue::Usable(connection, kGetAffineTransform.function, err) ||
      !Command(connection, kGetAffineTransform, {value}).Ask({&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]}, err) ||
      !evue::ReadText(evue::ReplyReader(connection), 64, evue::kText, &text, err))
    return nullptr;
  // The caller may pass null to get just the text; otherwise the array must have room for six
  // doubles.
  if (coefficients) std::memcpy(coefficients, c, sizeof c);
  return evue::HeapText(text);
} TAVIRON_GUARD(err, nullptr)

void evue_ConvertCanvasToMapCoords(Evue_Connection *connection, int32_t value1, int32_t value2,
                                   int32_t canvasX, int32_t canvasY, double *mapX, double *mapY,
                                   Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Zeroed first, so both coordinates are defined even when the connection is refused. A caller
  // can leave out either one by passing null.
  if (mapX) *mapX = 0;
  if (mapY) *mapY = 0;
  if (evue::Usable(connection, kCanvasToMap.function, err))
    Command(connection, kCanvasToMap, {value1, value2, canvasX, canvasY}).Ask({mapX, mapY}, err);
} TAVIRON_GUARD_VOID(err)

void evue_ConvertMapToCanvasCoords(Evue_Connection *connection, int32_t value1, int32_t value2,
                                   double mapX, double mapY, int32_t *canvasX, int32_t *canvasY,
                                   Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (canvasX) *canvasX = 0;
  if (canvasY) *canvasY = 0;
  // The map coordinates go out as reals at 24 and 32, and the canvas position comes back as ints
  // from 16 and 20, the reverse of evue_ConvertCanvasToMapCoords.
  if (evue::Usable(connection, kMapToCanvas.function, err))
    Command(connection, kMapToCanvas, {value1, value2, mapX, mapY}).Ask({canvasX, canvasY}, err);
} TAVIRON_GUARD_VOID(err)

// ---- Map compositions

void evue_DisplayMapComposition(Evue_Connection *connection, int32_t, const char *file, int32_t display,
                                const char *name2, double real1, double real2, const char *shortText,
                                double real3, int32_t int1, int32_t int2, int32_t int3, int32_t int4,
                                double real4, double real5, double real6, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The unnamed int parameter is not sent. The value list is in parameter order, but the row
  // scatters it: file goes to 136, name2 to 392 and shortText to the 56 bytes from 56. The last
  // text ends at 392 + 256 = 648, the length of the command, so a new field needs a gap or a
  // longer command.
  Issue(connection, kDisplayMapComposition,
        {file, display, name2, real1, real2, shortText, real3, int1, int2, int3, int4, real4, real5, real6}, err);
} TAVIRON_GUARD_VOID(err)

// ---- Layers

int32_t evue_OpenAnnotationLayerForFileorMapCoords(Evue_Connection *connection, int32_t display,
                                                   const char *file, int32_t value, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return AskInt(connection, kOpenAnnotationLayer, {display, file, value}, err);
} TAVIRON_GUARD(err, 0)

int32_t evue_OpenAnnotationLayer(Evue_Connection *connection, int32_t display, const char *file,
                                 Eerr_ErrorReport **err) try {
  // Forwards with value 0 and does not touch err itself, because the function it calls clears it.
  return evue_OpenAnnotationLayerForFileorMapCoords(connection, display, file, 0, err);
} TAVIRON_GUARD(err, 0)

int32_t evue_OpenGrayScaleLayerWithStretch(Evue_Connection *connection, int32_t display, const char *file,
                                           int32_t value, int32_t stretch, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return AskInt(connection, kOpenGrayScaleLayer, {display, file, value, stretch}, err);
} TAVIRON_GUARD(err, 0)

int32_t evue_OpenGrayScaleLayer(Evue_Connection *connection, int32_t display, const char *file,
                                int32_t value, Eerr_ErrorReport **err) try {
  // The short form is the same command with a stretch of 0; both go out with opcode 19.
  return evue_OpenGrayScaleLayerWithStretch(connection, display, file, value, 0, err);
} TAVIRON_GUARD(err, 0)

int32_t evue_OpenPseudoColorLayer(Evue_Connection *connection, int32_t display, const char *file,
                                  int32_t value, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return AskInt(connection, kOpenPseudoColorLayer, {display, file, value}, err);
} TAVIRON_GUARD(err, 0)

int32_t evue_OpenReliefLayer(Evue_Connection *connection, int32_t display, const char *file, int32_t value,
                             int32_t stretch, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return AskInt(connection, kOpenReliefLayer, {display, file, value, stretch}, err);
} TAVIRON_GUARD(err, 0)

int32_t evue_OpenTrueColorLayerWithStretch(Evue_Connection *connection, int32_t display, const char *file,
                                           int32_t red, int32_t green, int32_t blue, int32_t stretch,
                                           Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return AskInt(connection, kOpenTrueColorLayer, {display, file, red, green, blue, stretch}, err);
} TAVIRON_GUARD(err, 0)

int32_t evue_OpenTrueColorLayer(Evue_Connection *connection, int32_t display, const char *file,
                                int32_t red, int32_t green, int32_t blue, Eerr_ErrorReport **err) try {
  // As with the gray scale layer, leaving out the stretch means sending 0 for it.
  return evue_OpenTrueColorLayerWithStretch(connection, display, file, red, green, blue, 0, err);
} TAVIRON_GUARD(err, 0)

int32_t evue_OpenVectorLayer(Evue_Connection *connection, int32_t display, const char *name,
                             const char *second, int32_t value, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The second name is passed on only when this process finds the file; otherwise null takes its
  // place and the layer is still requested. Any answer from efio_FileExists other than 1 counts as
  // not found, and no report is made of it. The first name is not checked.
  const bool exists = second && efio_FileExists(second, nullptr) == 1;
  return AskInt(connection, kOpenVectorLayer, {display, name, exists ? second : nullptr, value}, err);
} TAVIRON_GUARD(err, 0)

int32_t evue_CreateVectorLayer(Evue_Connection *connection, int32_t display, const char *name1,
                               const char *name2, const char *name3, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // None of the three names is checked for an existing file here, unlike the second name in
  // evue_OpenVectorLayer.
  return AskInt(connection, kCreateVectorLayer, {display, name1, name2, name3}, err);
} TAVIRON_GUARD(err, 0)

void evue_LayerClose(Evue_Connection *connection, int32_t layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kLayerClose, {layer}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SetLayerTmpFlag(Evue_Connection *connection, int32_t layer, int32_t flag, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSetLayerTmpFlag, {layer, flag}, err);
} TAVIRON_GUARD_VOID(err)

void evue_SaveLayer(Evue_Connection *connection, int32_t layer) try {
  // There is no err parameter, so a refused connection or a failed send goes unnoticed by the
  // caller.
  Issue(connection, kSaveLayer, {layer}, nullptr);
} TAVIRON_GUARD_QUIET_VOID

void evue_SaveVectorLayerAs(Evue_Connection *connection, const char *file, int32_t layer,
                            Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kSaveVectorLayerAs, {file, layer}, nullptr);
} TAVIRON_GUARD_VOID(err)

int32_t evue_GetTopLayerHandle(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return AskInt(connection, kTopLayerHandle, {display}, err);
} TAVIRON_GUARD(err, 0)

int32_t evue_GetTopRasterLayerHandle(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return AskInt(connection, kTopRasterLayerHandle, {display}, err);
} TAVIRON_GUARD(err, 0)

int32_t evue_GetTopNonFrameLayerHandle(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return AskInt(connection, kTopNonFrameLayerHandle, {display}, err);
} TAVIRON_GUARD(err, 0)

Estr_StringList *evue_GetLayerNamesFromHandle(Evue_Connection *connection, int32_t layer,
                                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return AskTexts(connection, kLayerNamesFromHandle, {layer}, 20, err);
} TAVIRON_GUARD(err, nullptr)

int32_t *evue_GetLayerHandlesFromView(Evue_Connection *connection, int32_t view, int32_t *count,
                                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (count) *count = 0;
  int32_t n = 0;
  // Here the whole word is the count, where evue_GetDisplayNumbers takes just its low half. Zero
  // or less gives null with count left at 0, and without a report if the query itself succeeded.
  if (!evue::Usable(connection, kLayerHandlesFromView.function, err) ||
      !Command(connection, kLayerHandlesFromView, {view}).Ask({&n}, err) || n <= 0)
    return nullptr;
  int32_t *handles = nullptr;
  // The handles follow the count at byte 12, so they start at 16. count is filled in only once
  // they have been read.
  if (!evue::ReadInts(evue::ReplyReader(connection), 16, n, &handles, err)) return nullptr;
  if (count) *count = n;
  return handles;
} TAVIRON_GUARD(err, nullptr)

Evue_LayerInfo *evue_GetLayerInfo(Evue_Connection *connection, int32_t layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!evue::Usable(connection, kGetLayerInfo.function, err) || !Command(connection, kGetLayerInfo, {layer}).Ask({}, err))
    return nullptr;
  // The reader fixes its bound from the reply's length word when it is built, so it must be made
  // after Ask has brought the reply in.
  const evue::ReplyReader reader(connection);
  // The HeapPtr frees the record on each early exit, including an exception thrown while the texts
  // are read.
  lower::HeapPtr<Evue_LayerInfo> info(static_cast<Evue_LayerInfo *>(emsc_HeapMalloc(sizeof(Evue_LayerInfo))));
  if (!info) throw std::bad_alloc();
  // Every field within the reply before the record is handed over.
  std::string text;
  // Copies one 256-byte text into a field of the record. text is shared between the calls to save
  // allocations, and each call overwrites it. whenEmpty may be null, in which case an empty text
  // stays empty.
  auto copy = [&](int32_t at, char *field, const char *whenEmpty) {
    if (!reader.Text(at, evue::kText, &text, err)) return false;
    if (text.empty() && whenEmpty) text = whenEmpty;
    // At most 255 bytes are copied and no zero is added: the record comes from the heap
    // zero-filled, so the last byte of the field ends the text. A heap that did not clear its
    // blocks would break this.
    std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), evue::kText - 1));
    return true;
  };
  // The && chain stops at the first field that does not fit, so one failure leaves one report and
  // the later fields are not read.
  bool ok = copy(16, info->layerName, nullptr) && reader.Int(272, &info->word1, err) &&
            reader.Int(1044, &info->word2, err) && reader.Int(1840, &info->word3, err);
  // The three entries lie in three runs: file names at 276, 532 and 788, reals at 1048, 1056 and
  // 1064, layer names at 1072, 1328 and 1584. The runs end at 1044, 1072 and 1840, where word2,
  // the layer names and word3 begin. Only an empty layer name gets the substitute text.
  for (int i = 0; ok && i < 3; ++i)
    ok = copy(276 + evue::kText * i, info->fileNames[i], nullptr) && reader.Real(1048 + 8 * i, &info->reals[i], err) &&
         copy(1072 + evue::kText * i, info->layerNames[i], EVUE_NO_LAYER_NAME);
  // After a failure the record is still owned by info, which frees it; a half-filled record never
  // reaches the caller.
  return ok ? info.release() : nullptr;
} TAVIRON_GUARD(err, nullptr)

void evue_Convolve_SetTopLayerKernel(Evue_Connection *connection, int32_t display, const char *library,
                                     const char *kernel, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Both names go into 256-byte fields, from 12 and from 268, so the longer of them may be cut to
  // 255 characters.
  Issue(connection, kSetTopLayerKernel, {display, library, kernel}, err);
} TAVIRON_GUARD_VOID(err)

void evue_Convolve_ClearTopLayerKernel(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kClearTopLayerKernel, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_Contrast_Adjust_Simple(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kContrastSimple, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_Contrast_Adjust_PiecewiseLinear(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kContrastPiecewise, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_Contrast_Adjust_GrTab(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kContrastGrTab, {display}, err);
} TAVIRON_GUARD_VOID(err)

void evue_Contrast_Librarian(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Issue(connection, kContrastLibrarian, {display}, err);
} TAVIRON_GUARD_VOID(err)

// ---- Viewer application functions

void evue_ApplicationFunctionCommand(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err, ...) try {
  lower::Clear(err);
  va_list ap;
  // err is the last named parameter, so the caller's strings start right behind it.
  va_start(ap, err);
  // The strings are gathered before any test that may return, so that va_end is reached first. The
  // vector holds pointers, not copies; the caller's texts must stay valid until the command has
  // been built.
  const std::vector<const char *> strings = evue::Strings(ap);
  va_end(ap);
  // What reaches err is an unusable connection or strings that do not fit; the outcome of the send
  // itself is not passed back.
  if (!evue::Usable(connection, kApplicationCommand.function, err)) return;
  if (std::optional<Command> command = ApplicationCommand(connection, kApplicationCommand, display, strings, err))
    command->Go(nullptr);
} TAVIRON_GUARD_VOID(err)

Estr_StringList *evue_ApplicationFunctionQuery(Evue_Connection *connection, int32_t display,
                                               Eerr_ErrorReport **err, ...) try {
  lower::Clear(err);
  va_list ap;
  va_start(ap, err);
  const std::vector<const char *> strings = evue::Strings(ap);
  va_end(ap);
  if (!evue::Usable(connection, kApplicationQuery.function, err)) return nullptr;
  // The display and count are written together with the strings, and the returned Command is kept
  // in a local, since the same object is asked for the answer below.
  std::optional<Command> command = ApplicationCommand(connection, kApplicationQuery, display, strings, err);
  // The report for strings that do not fit has already been made.
  if (!command) return nullptr;
  // Send, feedback and reply failures are the viewer's: they give no list.
  int32_t count = 0;
  Estr_StringList *list = nullptr;
  // Keeps the viewer's failures apart from err, which is reserved here for the connection, the
  // length and the failure text tested below.
  lower::CalleeReport dropped;
  if (!command->Ask({&count}, &dropped) ||
      count <= 0 || !evue::ReadTexts(evue::ReplyReader(connection), kApplicationStrings, count, &list, &dropped))
    return nullptr;
  // The viewer signals a failed function by a reply of exactly one text, the failure marker. The
  // marker is not looked for among several texts, and a null entry is ruled out before strcmp
  // reads it.
  if (count == 1 && list->strings[0] && std::strcmp(list->strings[0], EVUE_APPLICATION_FUNCTION_FAILED) == 0) {
    // The list holds nothing but the marker and is not returned, so it is freed here.
    estr_StringListDelete(list, nullptr);
    // The first string the caller passed is named in the message; with no strings at all an empty
    // one stands in, as strings[0] would not exist.
    lower::Report(err, kApplicationQuery.function, 1, "Viewer application function %s failed",
                  strings.empty() ? "" : strings[0]);
    return nullptr;
  }
  return list;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
