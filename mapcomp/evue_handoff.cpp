// Viewer commands whose data do not fit a fixed layout: colour schemes carried whole in the
// command, lookup tables, functional layers and vector selections handed over in files of the
// temporary directory, and the local builder of a scaled table.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "c_numbers.h"
#include "efio.h"
#include "emsc.h"
#include "esel.h"
#include "estr.h"
#include "evue.h"
#include "evue_handoff_internal.h"
#include "evue_layout_internal.h"
#include "guard.h"
#include "inside_folder.h"
#include "internal.h"
#include "ownership.h"

namespace lower = taviron::lower;
namespace evue = taviron::evue;
using evue::C;
using evue::Command;
using evue::I;
using evue::Layout;
using evue::RI;
using evue::RT;
using evue::Sender;
using evue::T;

namespace {

// ---- Colour scheme
constexpr int32_t kColorShort = 456;
// One byte per entry, 256 bytes per table: 452 + 256 = 708, 708 + 256 = 964, 964 + 256 = 1220. An
// entry index of 256 would land on the first byte of the next table, so the entry count has to be
// capped before these offsets are used.
constexpr int32_t kRedBytes = 452, kGreenBytes = 708, kBlueBytes = 964, kOpacityBytes = 1220;
// The row covers the fixed words alone. The two names (at 52 and 252) and the colour bytes are
// written afterwards through the writer, and 1480 is the long form; the sender passes kColorShort
// instead when there are no tables.
constexpr Layout kColorScheme{"evue_UpdateLayerColorScheme", 142, Sender::Send, 1480,
                              {I(8, 0), evue::R(16, 1), evue::R(24, 2), I(32, 3), I(36, 4), I(40, 5), I(44, 6), I(48, 7)}};

// ---- Lookup-table and breakpoint files
constexpr Layout kReadLUTFile{"evue_ReadLUTFile", 45, Sender::Fill, 272, {I(8, 0), T(12, 1)}};
constexpr Layout kWriteLUTFile = kReadLUTFile.As("evue_WriteLUTFile", 46);
// The first argument goes after the text field: the file name takes the bytes from 12 up to 268,
// and the word at 268 closes the 272-byte command.
constexpr Layout kReadBreakpointFile{"evue_ReadBreakpointFile", 43, Sender::Send, 272, {I(268, 0), I(8, 1), T(12, 2)}};
constexpr Layout kWriteBreakpointFile = kReadBreakpointFile.As("evue_WriteBreakpointFile", 44);
constexpr Layout kLayerSetLUT{"evue_LayerSetLUT", 1076, Sender::Send, 304,
                              {I(8, 0), I(12, 1), I(16, 2), I(20, 3), I(24, 4), I(28, 5), T(48, 6)}};
// The reply words are the four table lengths (16 to 28) and four further words (32 to 44). The
// file name at 48 is not in this row; evue_LayerGetLUT reads it itself after Ask.
constexpr Layout kLayerGetLUT{"evue_LayerGetLUT", 1077, Sender::Query, 304, {I(8, 0)},
                              {RI(16), RI(20), RI(24), RI(28), RI(32), RI(36), RI(40), RI(44)}};

// ---- Functional layers
constexpr int32_t kFunctionalTables[3] = {16, 1040, 2064};
// The three tables are 1024 bytes apart, room for 256 words each: 16 + 1024 = 1040, 1040 + 1024 =
// 2064, 2064 + 1024 = 3088. The entry count sits right behind the last one, at 3088.
constexpr Layout kSetFunctionalLuts{"evue_SetFunctionalLuts", 1021, Sender::Send, 3092, {I(8, 0), I(3088, 1)}};
// Serves both as the length of a command without names and as the position of the first name,
// since the list starts where the fixed part ends.
constexpr int32_t kFunctionalNames = 540;
constexpr Layout kCreateFunctionalLayer{"evue_CreateFunctionalLayer", 1019, Sender::Query, kFunctionalNames,
                                        {I(12, 0), I(16, 1), I(20, 2), I(24, 3), T(28, 4), T(284, 5)}, {RI(8)}};
// The words at 16 and 24 are written as constant zeros because the area keeps the bytes of an
// earlier command wherever a row writes nothing.
constexpr Layout kUpdateFunctionalLayer{"evue_UpdateFunctionalLayer", 1020, Sender::Send, kFunctionalNames,
                                        {I(8, 0), C(16, 0), I(20, 1), C(24, 0), T(28, 2), T(284, 3)}};

// ---- Vector selections
constexpr Layout SetSelection(const char *function, int32_t opcode) {
  return {function, opcode, Sender::Send, 272, {I(8, 0), T(12, 1)}};
}
// The reply carries the file name at 12, the same position at which the matching Set command sends
// it.
constexpr Layout GetSelection(const char *function, int32_t opcode) {
  return {function, opcode, Sender::Query, 272, {I(8, 0)}, {RT(12)}};
}
constexpr Layout kSetPointSelection = SetSelection("evue_SetVectorPointSelection", 1042);
constexpr Layout kSetArcSelection = SetSelection("evue_SetVectorArcSelection", 1044);
constexpr Layout kSetPolySelection = SetSelection("evue_SetVectorPolySelection", 1046);
constexpr Layout kGetPointSelection = GetSelection("evue_GetVectorPointSelection", 1043);
constexpr Layout kGetArcSelection = GetSelection("evue_GetVectorArcSelection", 1045);
constexpr Layout kGetPolySelection = GetSelection("evue_GetVectorPolySelection", 1047);

// A colour value as a byte: round(v * 255), clamped to 0..255; NaN is 0.
unsigned char ColorByte(double v) {
  // Adding 0.5 and truncating rounds halves up: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5,
  // cut to 255.
  const double scaled = std::trunc(v * 255 + 0.5);
  // The test is negated so that NaN, for which each comparison is false, ends here together with
  // zero and negative values.
  if (!(scaled > 0)) return 0;
  // The upper clamp comes before the cast, since converting a double outside the range of unsigned
  // char is undefined.
  return scaled >= 255 ? 255 : static_cast<unsigned char>(scaled);
}

// A fresh name of the temporary directory with the prefix; null with a report under function.
std::optional<std::string> FreshName(const char *prefix, const char *function, int32_t code, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  char *name = efio_TempName(nullptr, prefix, &inner);
  if (!name) {
    lower::ReportCallee(err, inner, function, code, "efio_TempName");
    return std::nullopt;
  }
  // The name is copied so that the emsc heap block can be released here and callers hold an
  // ordinary string.
  std::string text(name);
  emsc_HeapFree(name);
  return text;
}

// Writes the bytes to a fresh file of the prefix: its name, or none with a report under function
// (what was written is removed).
std::optional<std::string> HandOff(const char *prefix, const void *data, int32_t size, const char *function,
                                   int32_t code, Eerr_ErrorReport **err) {
  std::optional<std::string> name = FreshName(prefix, function, code, err);
  if (!name) return std::nullopt;
  lower::CalleeReport inner;
  FILE *file = efio_Open(name->c_str(), "w", &inner);
  // With no data the write is skipped and an empty file is handed over, so a null data pointer is
  // fine when size is 0.
  bool ok = file && (size == 0 || efio_WriteSeq(file, data, size, &inner) == size);
  // The close stands first in the expression so that it runs after a failed write too. Its result
  // counts because buffered bytes may reach the disk only then, and it gets the report slot only
  // while nothing has failed, which keeps the first error.
  if (file) ok = efio_Close(file, ok ? &inner : nullptr) == 0 && ok;
  if (!ok) {
    std::remove(name->c_str());
    lower::ReportChained(err, inner, function, code, "Unable to write the hand-off file %s", name->c_str());
    return std::nullopt;
  }
  return name;
}

// Reads the text of the reply's file name and checks that it is a hand-off file of the prefix
// in the temporary directory; an empty name gives an empty text.
bool HandedOver(const std::string &name, const char *prefix, const char *function, Eerr_ErrorReport **err) {
  if (name.empty() || evue::IsHandOffName(name.c_str(), prefix)) return true;
  lower::Report(err, function, 2, "The viewer named %s, which is not a hand-off file", name.c_str());
  return false;
}

// Shared body of the three Set entry points; the layout row supplies the opcode and the function
// name for reports. The file is written completely before the command that names it goes out.
void SetSelectionFile(Evue_Connection *connection, const Layout &layout, int32_t display,
                      const Esel_Selection *selection, Eerr_ErrorReport **err) {
  if (!evue::Usable(connection, layout.function, err)) return;
  std::optional<std::string> name = FreshName(EVUE_SELECTION_PREFIX, layout.function, 3, err);
  if (!name) return;
  lower::CalleeReport inner;
  if (esel_SelectionWrite(selection, name->c_str(), &inner) != 0) {
    lower::ReportCallee(err, inner, layout.function, 3, "esel_SelectionWrite");
    return;
  }
  Command command(connection, layout, {display, name->c_str()});
  command.Go(err);
  // A command that never went out leaves no file for a viewer that will never read it.
  if (!command.Sent()) std::remove(name->c_str());
}

// Shared body of the three Get entry points. The caller owns the selection returned; null without
// a report means that the viewer gave no file name.
Esel_Selection *GetSelectionFile(Evue_Connection *connection, const Layout &layout, int32_t display,
                                 Eerr_ErrorReport **err) {
  std::string name;
  // The order matters: the connection is checked before Command writes into its area, the name
  // exists only after Ask, and it must pass HandedOver before the file is opened or deleted below.
  if (!evue::Usable(connection, layout.function, err) || !Command(connection, layout, {display}).Ask({&name}, err) ||
      name.empty() || !HandedOver(name, EVUE_SELECTION_PREFIX, layout.function, err))
    return nullptr;
  lower::CalleeReport inner;
  Esel_Selection *selection = esel_SelectionRead(name.c_str(), &inner);
  // The file is deleted whether or not it could be read, as it was made for this one reply. A
  // failure to delete is not reported.
  efio_FileUnlink(name.c_str(), nullptr);
  if (!selection) lower::ReportCallee(err, inner, layout.function, 3, "esel_SelectionRead");
  return selection;
}

} // namespace

namespace taviron::evue {

bool IsHandOffName(const char *name, const char *prefix) {
  if (!name || !prefix) return false;
  // The temporary directory is the one of a fresh name.
  char *fresh = efio_TempName(nullptr, prefix, nullptr);
  // Without a fresh name the directory is unknown, so the name is refused.
  if (!fresh) return false;
  const std::string probe(fresh);
  emsc_HeapFree(fresh);
  const std::size_t slash = probe.rfind('/');
  if (slash == std::string::npos) return false;
  // The slash is kept, so the comparison ends on a whole directory name: with "/tmp/" a name such
  // as "/tmpx/a" does not match.
  const std::string directory = probe.substr(0, slash + 1);
  const std::string text(name);
  // A name equal to the directory itself is refused too, which leaves at least one character for
  // the entry name taken below.
  if (text.size() <= directory.size() || text.compare(0, directory.size(), directory) != 0) return false;
  // One entry of the directory, of the prefix, and no link leading out of it.
  const std::string base = text.substr(directory.size());
  std::string path;
  // rfind with position 0 can match only at the start, so it is a "starts with" test. The size
  // test then refuses the bare prefix. PathInside wants somewhere to put the resolved path, which
  // is not used here.
  return lower::PlainEntryName(base) && base.rfind(prefix, 0) == 0 && base.size() > std::strlen(prefix) &&
         lower::PathInside(directory, base, lower::Links::StayInside, path);
}

// The viewer writes its numbers with a decimal point, whatever the process's numeric locale.
bool ReadLookupTables(const char *path, const int32_t counts[4], double *tables[4], Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "evue_LayerGetLUT";
  // The outs are nulled before anything can fail and set again only at the very end, so a caller
  // never sees some of the tables without the others.
  for (int t = 0; t < 4; ++t) tables[t] = nullptr;
  lower::CalleeReport inner;
  FILE *file = efio_Open(path, "r", &inner);
  // The report of the failed open stays in inner and is dropped. The caller tells this case from a
  // short file by its own slot being empty.
  if (!file) return false;
  // Closes the file on each way out, including the early return for a short table and an exception
  // from an allocation.
  struct Closer {
    FILE *file;
    ~Closer() { efio_Close(file, nullptr); }
  } closer{file};
  // Finished tables are held here until all four are complete; if table 3 turns out short, tables
  // 1 and 2 are freed by these owners.
  std::array<lower::HeapPtr<double>, 4> made;
  char token[64];
  for (int t = 0; t < 4; ++t) {
    // A table without values takes nothing from the file, so the next table starts at the current
    // position.
    if (counts[t] <= 0) continue;
    // The values are gathered before the table is made: a count the file does not hold makes
    // nothing of its size.
    std::vector<double> values;
    // The reservation is capped at 4096 values whatever the count says. A count of 5000 reserves
    // 4096 and the vector grows for the rest, while a huge count costs nothing until values really
    // arrive.
    values.reserve(static_cast<std::size_t>(std::min(counts[t], 4096)));
    // The size is tested before the scan, so no token of the next table is consumed. The width 63
    // leaves room for the NUL in the 64-byte token.
    while (static_cast<int32_t>(values.size()) < counts[t] && efio_Fscanf(file, "%63s", token) == 1)
      values.push_back(lower::CStrtod(token, nullptr));
    if (static_cast<int32_t>(values.size()) < counts[t]) {
      lower::Report(err, kReporter, 3, "The lookup-table file %s holds %zu of the %d values of table %d", path,
                    values.size(), counts[t], t + 1);
      return false;
    }
    made[static_cast<std::size_t>(t)].reset(static_cast<double *>(emsc_HeapMalloc(values.size() * sizeof(double))));
    if (!made[static_cast<std::size_t>(t)]) throw std::bad_alloc();
    std::memcpy(made[static_cast<std::size_t>(t)].get(), values.data(), values.size() * sizeof(double));
  }
  for (int t = 0; t < 4; ++t) tables[t] = made[static_cast<std::size_t>(t)].release();
  return true;
}

} // namespace taviron::evue

extern "C" {

Evue_ColorData *evue_ColorDataCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *colors = static_cast<Evue_ColorData *>(emsc_HeapMalloc(sizeof(Evue_ColorData)));
  if (!colors) lower::Report(err, "evue_ColorDataCreate", 1, "Out of memory");
  return colors;
} TAVIRON_GUARD(err, nullptr)

void evue_ColorDataDelete(Evue_ColorData *colors, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!colors) return;
  // The record owns these six blocks, so whatever is stored in the fields must come from the emsc
  // heap and must not be shared with another record. They are freed before the record because the
  // pointers are read from it.
  for (void *owned : {static_cast<void *>(colors->name), static_cast<void *>(colors->name2),
                      static_cast<void *>(colors->red), static_cast<void *>(colors->green),
                      static_cast<void *>(colors->blue), static_cast<void *>(colors->opacity)})
    emsc_HeapFree(owned);
  emsc_HeapFree(colors);
} TAVIRON_GUARD_VOID(err)

void evue_UpdateLayerColorScheme(Evue_Connection *connection, int32_t, const Evue_ColorData *colors,
                                 Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!colors) {
    // This check comes before the one of the connection and gives a warning, chained onto the
    // slot's current content, rather than an error.
    if (err)
      *err = eerr_CreateErrorReport(kColorScheme.function, 1, EERR_WARNING, *err, "NULL Color Data passed as argument\n");
    return;
  }
  if (!evue::Usable(connection, kColorScheme.function, err)) return;
  // The loop below reads all three tables whenever red is given, so the other two must be there.
  // Green or blue without red is not refused: it is simply not sent.
  if (colors->red && (!colors->green || !colors->blue)) {
    lower::Report(err, kColorScheme.function, 2, "A red table without its green and blue tables");
    return;
  }
  // The minimum is taken on unsigned values, so a count above the int32_t range is cut to the
  // limit instead of turning negative in the cast.
  const int32_t entries = static_cast<int32_t>(std::min<uint32_t>(colors->count, EVUE_COLOR_ENTRIES));
  const bool rgb = colors->red && entries > 0;
  const bool opacity = colors->opacity && entries > 0;
  // The length follows the pointers, not the entries: a red table with a count of 0 still sends
  // the long form, with the table flags 0.
  const int32_t length = colors->red || colors->opacity ? kColorScheme.length : kColorShort;
  Command command(connection, kColorScheme,
                  {colors->layer, colors->real1, colors->real2, entries, colors->name ? 1 : 0, colors->name2 ? 1 : 0,
                   rgb ? 1 : 0, opacity ? 1 : 0},
                  length);
  evue::CommandWriter &writer = command.Writer();
  // The two name fields of 200 bytes fill the gap between the row's words and the red bytes: 52 +
  // 200 = 252 and 252 + 200 = 452. When a name is null its field is left alone and the flag in the
  // row says 0.
  if (colors->name) writer.Text(52, 200, colors->name);
  if (colors->name2) writer.Text(252, 200, colors->name2);
  for (int32_t i = 0; rgb && i < entries; ++i) {
    const unsigned char bytes[3] = {ColorByte(colors->red[i]), ColorByte(colors->green[i]), ColorByte(colors->blue[i])};
    writer.Bytes(kRedBytes + i, &bytes[0], 1).Bytes(kGreenBytes + i, &bytes[1], 1).Bytes(kBlueBytes + i, &bytes[2], 1);
  }
  for (int32_t i = 0; opacity && i < entries; ++i) {
    const unsigned char byte = ColorByte(colors->opacity[i]);
    writer.Bytes(kOpacityBytes + i, &byte, 1);
  }
  command.Go(err);
} TAVIRON_GUARD_VOID(err)

void evue_ReadLUTFile(Evue_Connection *connection, int32_t, int32_t value, const char *file,
                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The row's sender is Fill, for which Go returns without sending: the call leaves the finished
  // command in the connection's area.
  if (evue::Usable(connection, kReadLUTFile.function, err)) Command(connection, kReadLUTFile, {value, file}).Go(err);
} TAVIRON_GUARD_VOID(err)

void evue_WriteLUTFile(Evue_Connection *connection, int32_t, int32_t value, const char *file,
                       Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (evue::Usable(connection, kWriteLUTFile.function, err)) Command(connection, kWriteLUTFile, {value, file}).Go(err);
} TAVIRON_GUARD_VOID(err)

void evue_ReadBreakpointFile(Evue_Connection *connection, int32_t value1, int32_t value2, const char *file,
                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Unlike the lookup-table row, this one is a Send row, so Go really passes the command on.
  if (evue::Usable(connection, kReadBreakpointFile.function, err))
    Command(connection, kReadBreakpointFile, {value1, value2, file}).Go(err);
} TAVIRON_GUARD_VOID(err)

void evue_WriteBreakpointFile(Evue_Connection *connection, int32_t value1, int32_t value2, const char *file,
                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (evue::Usable(connection, kWriteBreakpointFile.function, err))
    Command(connection, kWriteBreakpointFile, {value1, value2, file}).Go(err);
} TAVIRON_GUARD_VOID(err)

void evue_LayerSetLUT(Evue_Connection *connection, int32_t value1, int32_t value2, const double *table1,
                      const double *table2, const double *table3, const double *table4, const int32_t *counts) try {
  // There is no error slot, so bad arguments, like the failures further down, end the call
  // silently. A null table is accepted as long as its count is 0.
  if (!connection || !counts) return;
  const double *tables[4] = {table1, table2, table3, table4};
  for (int t = 0; t < 4; ++t)
    if (counts[t] < 0 || (counts[t] > 0 && !tables[t])) return;
  std::optional<std::string> name = FreshName(EVUE_LUT_PREFIX, kLayerSetLUT.function, 2, nullptr);
  if (!name) return;
  FILE *file = efio_Open(name->c_str(), "w+", nullptr);
  if (!file) return;
  bool ok = true; // "%g" with a decimal point, as the viewer reads it
  // The tables follow one another, one value per line, with nothing between them; the counts sent
  // in the command are what divides them again. Six significant digits are kept, so 0.123456789 is
  // written as 0.123457.
  for (int t = 0; t < 4 && ok; ++t)
    for (int32_t i = 0; i < counts[t] && ok; ++i)
      ok = efio_Fprintf(file, "%s\n", lower::CNumber(tables[t][i], std::chars_format::general, 6).c_str()) > 0;
  // The close comes first so that the file is closed after a failed write as well, and its own
  // failure stops the command from being sent.
  ok = efio_Close(file, nullptr) == 0 && ok;
  // The file is left for the viewer that takes the command; a file that could not be written is
  // not sent.
  if (!ok) {
    std::remove(name->c_str());
    return;
  }
  Command command(connection, kLayerSetLUT, {value1, value2, counts[0], counts[1], counts[2], counts[3], name->c_str()});
  command.Go(nullptr);
  // Once the command is out the viewer may be reading the file, so it is removed here only when
  // nothing was sent.
  if (!command.Sent()) std::remove(name->c_str());
} TAVIRON_GUARD_QUIET_VOID

void evue_LayerGetLUT(Evue_Connection *connection, int32_t value, double **table1, double **table2,
                      double **table3, double **table4, int32_t *counts, int32_t *words,
                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  double **outs[4] = {table1, table2, table3, table4};
  // The outs get their empty values before the connection is checked, so they are defined on each
  // failure path.
  for (double **out : outs)
    if (out) *out = nullptr;
  int32_t got[4] = {}, extra[4] = {};
  if (counts) std::fill(counts, counts + 4, 0);
  if (words) std::fill(words, words + 4, 0);
  std::string name;
  // The name is read with the strict reader, so a reply that ends before the end of the name field
  // is an error here, whereas the text field of a row is cut to the reply.
  if (!evue::Usable(connection, kLayerGetLUT.function, err) ||
      !Command(connection, kLayerGetLUT, {value})
           .Ask({&got[0], &got[1], &got[2], &got[3], &extra[0], &extra[1], &extra[2], &extra[3]}, err) ||
      !evue::ReplyReader(connection).Text(48, evue::kText, &name, err))
    return;
  // Lengths and words are handed out before the file is read. After a later failure the caller can
  // therefore hold nonzero counts with null tables, and has to test the table pointers.
  if (counts) std::copy(got, got + 4, counts);
  if (words) std::copy(extra, extra + 4, words);
  if (name.empty() || !HandedOver(name, EVUE_LUT_PREFIX, kLayerGetLUT.function, err)) return;
  double *tables[4] = {};
  lower::CalleeReport inner;
  const bool read = evue::ReadLookupTables(name.c_str(), got, tables, &inner);
  if (!read && !inner) return; // no such file: nothing to read, nothing to delete
  // Reached after a good read and after a short one: in both cases the file existed and has served
  // its purpose.
  efio_FileUnlink(name.c_str(), nullptr);
  if (!read) {
    lower::PassOn(err, inner);
    return;
  }
  // Each table goes to the caller, who then owns it, or is freed at once when the caller passed no
  // pointer for it.
  for (int t = 0; t < 4; ++t) {
    if (outs[t])
      *outs[t] = tables[t];
    else
      emsc_HeapFree(tables[t]);
  }
} TAVIRON_GUARD_VOID(err)

void evue_SetFunctionalLuts(Evue_Connection *connection, int32_t value, const int32_t *table1,
                            const int32_t *table2, const int32_t *table3, int32_t count, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!evue::Usable(connection, kSetFunctionalLuts.function, err)) return;
  // The limit keeps a table out of the next one: entry 256 of the first table would be written at
  // 16 + 4 * 256 = 1040, where the second begins.
  if (count < 0 || count > EVUE_FUNCTIONAL_ENTRIES) {
    lower::Report(err, kSetFunctionalLuts.function, 2, "%d entries do not fit in the functional tables (%d)", count,
                  EVUE_FUNCTIONAL_ENTRIES);
    return;
  }
  const int32_t *tables[3] = {table1, table2, table3};
  if (count > 0 && (!table1 || !table2 || !table3)) {
    lower::Report(err, kSetFunctionalLuts.function, 3, "Missing functional table");
    return;
  }
  Command command(connection, kSetFunctionalLuts, {value, count});
  for (int t = 0; t < 3; ++t)
    for (int32_t i = 0; i < count; ++i) command.Writer().Int(kFunctionalTables[t] + 4 * i, tables[t][i]);
  command.Go(err);
} TAVIRON_GUARD_VOID(err)

int32_t evue_CreateFunctionalLayer(Evue_Connection *connection, int32_t view, const Estr_StringList *names,
                                   int32_t value, const void *data, int32_t size, const char *name,
                                   Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const char *function = kCreateFunctionalLayer.function;
  if (!evue::Usable(connection, function, err)) return 0;
  const int32_t k = names ? names->count : 0;
  // The length is checked before the data file is written, so a list of names too long for a
  // command is refused without leaving a file. A null list counts as no names.
  const int32_t length = evue::LengthOf(function, kFunctionalNames, k, evue::kText, err);
  if (length < 0) return 0;
  if (size < 0 || (size > 0 && !data)) {
    lower::Report(err, function, 3, "Invalid functional data of %d bytes", size);
    return 0;
  }
  std::optional<std::string> file = HandOff(EVUE_FUNCTIONAL_PREFIX, data, size, function, 4, err);
  if (!file) return 0;
  Command command(connection, kCreateFunctionalLayer, {view, k, size, value, name, file->c_str()}, length);
  for (int32_t i = 0; i < k; ++i) command.Writer().Text(kFunctionalNames + evue::kText * i, evue::kText, names->strings[i]);
  // Stays 0 when the query fails, because Ask writes its outs only after the whole reply has been
  // read.
  int32_t layer = 0;
  command.Ask({&layer}, err);
  // Sent, not the result of Ask, decides: when the command went out but the feedback failed, the
  // viewer may still be reading the file.
  if (!command.Sent()) std::remove(file->c_str());
  return layer;
} TAVIRON_GUARD(err, 0)

void evue_UpdateFunctionalLayer(Evue_Connection *connection, int32_t layer, const void *data, int32_t size,
                                const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const char *function = kUpdateFunctionalLayer.function;
  if (!evue::Usable(connection, function, err)) return;
  if (size < 0 || (size > 0 && !data)) {
    lower::Report(err, function, 3, "Invalid functional data of %d bytes", size);
    return;
  }
  // The file is made after the checks of connection and size, so a refused call creates none; from
  // here on it must be either sent or removed.
  std::optional<std::string> file = HandOff(EVUE_FUNCTIONAL_PREFIX, data, size, function, 4, err);
  if (!file) return;
  Command command(connection, kUpdateFunctionalLayer, {layer, size, name, file->c_str()});
  command.Go(err);
  if (!command.Sent()) std::remove(file->c_str());
} TAVIRON_GUARD_VOID(err)

void evue_SetVectorPointSelection(Evue_Connection *connection, int32_t display, const Esel_Selection *selection,
                                  Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The three Set functions differ only in the row passed on, which also names the function in
  // reports.
  SetSelectionFile(connection, kSetPointSelection, display, selection, err);
} TAVIRON_GUARD_VOID(err)

void evue_SetVectorArcSelection(Evue_Connection *connection, int32_t display, const Esel_Selection *selection,
                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetSelectionFile(connection, kSetArcSelection, display, selection, err);
} TAVIRON_GUARD_VOID(err)

void evue_SetVectorPolySelection(Evue_Connection *connection, int32_t display, const Esel_Selection *selection,
                                 Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetSelectionFile(connection, kSetPolySelection, display, selection, err);
} TAVIRON_GUARD_VOID(err)

Esel_Selection *evue_GetVectorPointSelection(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return GetSelectionFile(connection, kGetPointSelection, display, err);
} TAVIRON_GUARD(err, nullptr)

Esel_Selection *evue_GetVectorArcSelection(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return GetSelectionFile(connection, kGetArcSelection, display, err);
} TAVIRON_GUARD(err, nullptr)

Esel_Selection *evue_GetVectorPolySelection(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return GetSelectionFile(connection, kGetPolySelection, display, err);
} TAVIRON_GUARD(err, nullptr)

void evue_SetScaledLut(unsigned char *table, double offset, double scale, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!table) {
    lower::Report(err, "evue_SetScaledLut", 1, "No table to fill");
    return;
  }
  for (int i = 0; i < 256; ++i) {
    const double v = (i + offset) * scale;
    // The value is truncated, not rounded, and clamped before the cast. With offset -10 and scale
    // 2, entry 0 gives -20 and becomes 0, entry 20 gives 20, entry 137 gives 254, and entry 138
    // gives 256 and becomes 255. NaN becomes 255 here, whereas ColorByte makes it 0.
    table[i] = std::isnan(v) || v >= 255 ? 255 : v <= 0 ? 0 : static_cast<unsigned char>(v);
  }
} TAVIRON_GUARD_VOID(err)

} // extern "C"
