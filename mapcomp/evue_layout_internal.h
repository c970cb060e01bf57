// The command layouts of the viewer's senders: one row per command, {function, opcode, kind,
// length, payload fields, reply fields}; a sender hands its arguments to the row and the row
// writes them through the one command writer and reads its results through the one reply reader.
//
//   constexpr Layout kNewAoi{"evue_NewAoi", 48, Sender::Query, 272, {{8, Put::Int, 0}}, {{12}}};
//   int32_t aoi = 0;
//   Command(connection, kNewAoi, {value}).Ask({&aoi}, err);   // send, feedback, then the outs
#ifndef TAVIRON_EVUE_LAYOUT_INTERNAL_H
#define TAVIRON_EVUE_LAYOUT_INTERNAL_H

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "evue.h"
#include "evue_internal.h"

namespace taviron::evue {

constexpr int32_t kText = EVUE_TEXT_SIZE;

// fill: only fills the command area; send: fills and sends without waiting; query: fills, sends
// and waits for feedback.
enum class Sender : uint8_t { Fill, Send, Query };

// How a payload field takes its value from the sender's arguments.
enum class Put : uint8_t {
  Int,         // the argument
  NonNegative, // the argument; a negative one is sent as 0
  AtLeastOne,  // the argument; one below 1 is sent as 1
  Flag,        // 1 when the argument is non-zero, else 0
  Constant,    // the field's value (size), no argument
  Real,        // the argument
  Text,        // the argument in a field of size bytes; a null one is the field's `otherwise`
  Fitting,     // the argument in a field of size bytes when it has at most `most` characters, else
               // the field empty
};

struct Field {
  int32_t at = 0;
  Put put = Put::Int;
  int32_t arg = -1;  // the argument's place in the sender's values
  int32_t size = 0;  // a text's field size, or a constant's value
  const char *otherwise = nullptr;
  int32_t most = 0;  // the longest text a Fitting field takes
};

// A reply field read into the sender's out of the same place: an int, a real, or a text of
// size bytes (cut at the reply's end).
struct Reply {
  int32_t at = 0;
  Put put = Put::Int;  // Int, Real or Text
  int32_t size = 0;
};

inline constexpr std::size_t kMaxFields = 16;
inline constexpr std::size_t kMaxReplies = 8;

struct Layout {
  const char *function;
  int32_t opcode;
  Sender sender;
  int32_t length;  // a variable-length command gives its own
  std::array<Field, kMaxFields> fields{};
  std::size_t fieldCount = 0;
  std::array<Reply, kMaxReplies> replies{};
  std::size_t replyCount = 0;

  constexpr Layout(const char *function_, int32_t opcode_, Sender sender_, int32_t length_,
                   std::initializer_list<Field> fields_ = {}, std::initializer_list<Reply> replies_ = {})
      : function(function_), opcode(opcode_), sender(sender_), length(length_) {
    if (fields_.size() > kMaxFields || replies_.size() > kMaxReplies) throw "too many fields";
    for (const Field &f : fields_) fields[fieldCount++] = f;
    for (const Reply &r : replies_) replies[replyCount++] = r;
  }
  // The same row under another function and opcode.
  constexpr Layout As(const char *function_, int32_t opcode_) const {
    Layout copy = *this;
    copy.function = function_;
    copy.opcode = opcode_;
    return copy;
  }
};

// Shorthands of the rows.
constexpr Field I(int32_t at, int32_t arg) { return {at, Put::Int, arg}; }
constexpr Field R(int32_t at, int32_t arg) { return {at, Put::Real, arg}; }
constexpr Field T(int32_t at, int32_t arg, int32_t size = kText, const char *otherwise = nullptr) {
  return {at, Put::Text, arg, size, otherwise};
}
constexpr Field C(int32_t at, int32_t value) { return {at, Put::Constant, -1, value}; }
constexpr Field TF(int32_t at, int32_t arg, int32_t size, int32_t most) {
  return {at, Put::Fitting, arg, size, nullptr, most};
}
constexpr Reply RI(int32_t at) { return {at, Put::Int, 0}; }
constexpr Reply RR(int32_t at) { return {at, Put::Real, 0}; }
constexpr Reply RT(int32_t at, int32_t size = kText) { return {at, Put::Text, size}; }

// One argument of a sender.
struct Value {
  int32_t i = 0;
  double d = 0;
  const char *s = nullptr;
  constexpr Value(int32_t v) : i(v) {}
  constexpr Value(double v) : d(v) {}
  constexpr Value(const char *v) : s(v) {}
};

// One out of a query: where a reply field goes.
struct Out {
  int32_t *i = nullptr;
  double *d = nullptr;
  std::string *s = nullptr;
  Out(int32_t *p) : i(p) {}
  Out(double *p) : d(p) {}
  Out(std::string *p) : s(p) {}
};

// A field of a command taken from a record: where it goes, how (Int, Real, or Fitting in a field
// of size bytes holding at most `most` characters), where the record keeps it (none: the record
// lacks that part) and what goes there then.
template <class Record> struct RecordField {
  int32_t at;
  Put put;
  std::optional<Value> (*source)(const Record &);
  Value otherwise;
  int32_t size = 0;
  int32_t most = 0;
};
template <class Record> constexpr RecordField<Record> RecordInt(int32_t at, std::optional<Value> (*source)(const Record &),
                                                               int32_t otherwise = 0) {
  return {at, Put::Int, source, Value(otherwise)};
}
template <class Record> constexpr RecordField<Record> RecordReal(int32_t at, std::optional<Value> (*source)(const Record &),
                                                                double otherwise = 0.0) {
  return {at, Put::Real, source, Value(otherwise)};
}
template <class Record> constexpr RecordField<Record> RecordText(int32_t at, int32_t size, int32_t most,
                                                                std::optional<Value> (*source)(const Record &)) {
  return {at, Put::Fitting, source, Value(static_cast<const char *>(nullptr)), size, most};
}

// Writes the fields of the table from the record (a text longer than its field takes is sent
// empty).
void PutFitting(CommandWriter &writer, int32_t at, int32_t size, int32_t most, const char *text);
template <class Record, std::size_t N>
void WriteRecord(CommandWriter &writer, const Record &record, const std::array<RecordField<Record>, N> &table) {
  for (const RecordField<Record> &f : table) {
    const std::optional<Value> given = f.source(record);
    const Value &v = given ? *given : f.otherwise;
    switch (f.put) {
    case Put::Real: writer.Real(f.at, v.d); break;
    case Put::Fitting: PutFitting(writer, f.at, f.size, f.most, v.s); break;
    default: writer.Int(f.at, v.i); break;
    }
  }
}

// Reports a null connection under the function (code 1): false when the connection is null.
bool Usable(const Evue_Connection *connection, const char *function, Eerr_ErrorReport **err);

// The length of a command of base bytes and count items of each bytes: -1, reported under the
// function (code 2) with nothing written, when the count is negative or the command would not fit
// in the command area.
int32_t LengthOf(const char *function, int64_t base, int64_t count, int64_t each, Eerr_ErrorReport **err);

// A command of a row: the header and the row's fields written on construction (length -1: the
// row's), more fields through Writer(), then Go() or Ask().
class Command {
public:
  Command(Evue_Connection *connection, const Layout &layout, std::initializer_list<Value> values,
          int32_t length = -1);
  CommandWriter &Writer() { return writer_; }
  // Sends (send), or sends and waits for feedback (query): true when that succeeded; a fill
  // command only stays in the area (true).
  bool Go(Eerr_ErrorReport **err);
  // Go(), then the row's reply fields into the outs, in order; the outs are written only when
  // every field was read (a reply too short for them is reported as a failed read).
  bool Ask(std::initializer_list<Out> outs, Eerr_ErrorReport **err);
  // The row's reply fields of the reply area as it stands.
  bool Read(std::initializer_list<Out> outs, Eerr_ErrorReport **err) const;
  // Whether Go() handed the command over (a query's feedback may still have failed).
  bool Sent() const { return sent_; }

private:
  Evue_Connection *connection_;
  const Layout &layout_;
  CommandWriter writer_;
  bool sent_ = false;
};

// The strings of a variable argument list up to a null one.
std::vector<const char *> Strings(va_list ap);

// Readers of reply lists, bounded by the reply: count items from at, each bytes apart. A count the
// reply does not hold is a failed read (reported; nothing made).
bool ReadTexts(const ReplyReader &reader, int32_t at, int32_t count, Estr_StringList **list, Eerr_ErrorReport **err);
bool ReadInts(const ReplyReader &reader, int32_t at, int32_t count, int32_t **values, Eerr_ErrorReport **err);
bool ReadReals(const ReplyReader &reader, int32_t at, int32_t count, double **values, Eerr_ErrorReport **err);
// A text field of at most size bytes, cut at the reply's end.
bool ReadText(const ReplyReader &reader, int32_t at, int32_t size, std::string *text, Eerr_ErrorReport **err);

// A heap copy of the text (emsc heap), or null; out of memory throws std::bad_alloc.
char *HeapText(const std::string &text);

} // namespace taviron::evue

#endif
