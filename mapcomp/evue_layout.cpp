// The command rows of the viewer's senders: writing a row's fields, sending it, and reading its
// reply fields and reply lists within the reply's bounds.
#include <cstdarg>
#include <cstring>
#include <new>
#include <stdexcept>

#include "emsc.h"
#include "evue_layout_internal.h"
#include "internal.h"
#include "ownership.h"

namespace lower = taviron::lower;

namespace taviron::evue {

// Writes the text whole or not at all: one longer than most characters leaves an empty field,
// where a plain Text field would cut it. Null is empty as well.
void PutFitting(CommandWriter &writer, int32_t at, int32_t size, int32_t most, const char *text) {
  const bool fits = text && std::strlen(text) <= static_cast<std::size_t>(most);
  writer.Text(at, size, fits ? text : nullptr);
}

// Has to be called before a Command is built, because the constructor already writes into the
// connection's area.
bool Usable(const Evue_Connection *connection, const char *function, Eerr_ErrorReport **err) {
  if (connection) return true;
  lower::Report(err, function, 1, "Invalid viewer connection");
  return false;
}

int32_t LengthOf(const char *function, int64_t base, int64_t count, int64_t each, Eerr_ErrorReport **err) {
  // Computed in 64 bits so that a large count cannot wrap into a length that seems to fit. With
  // base 540, 3 items of 256 bytes give 1308.
  const int64_t length = base + count * each;
  // The count has its own limit, which also refuses the list that Strings cuts at one item more
  // than the area has bytes. The result -1 is the refusal callers test for.
  if (count < 0 || count > kAreaSize || length > kAreaSize) {
    lower::Report(err, function, 2, "%lld items do not fit in one viewer command",
                  static_cast<long long>(count));
    return -1;
  }
  return static_cast<int32_t>(length);
}

// The writer puts down the header first, then the fields follow in row order. A negative length
// means the row's own; senders with a variable tail pass theirs and write that tail through the
// writer afterwards.
Command::Command(Evue_Connection *connection, const Layout &layout, std::initializer_list<Value> values,
                 int32_t length)
    : connection_(connection), layout_(layout),
      writer_(connection, layout.opcode, length >= 0 ? length : layout.length) {
  const Value *args = values.begin();
  const auto count = static_cast<int32_t>(values.size());
  for (std::size_t n = 0; n < layout.fieldCount; ++n) {
    const Field &f = layout.fields[n];
    // A row that refers to an argument the call did not give is a programming error, so it throws
    // instead of reporting. A constant needs no argument: its value is kept in the size member.
    if (f.put != Put::Constant && (f.arg < 0 || f.arg >= count))
      throw std::logic_error("viewer command field without its argument");
    switch (f.put) {
    case Put::Int: writer_.Int(f.at, args[f.arg].i); break;
    case Put::NonNegative: writer_.Int(f.at, args[f.arg].i < 0 ? 0 : args[f.arg].i); break;
    case Put::AtLeastOne: writer_.Int(f.at, args[f.arg].i < 1 ? 1 : args[f.arg].i); break;
    case Put::Flag: writer_.Int(f.at, args[f.arg].i != 0 ? 1 : 0); break;
    case Put::Constant: writer_.Int(f.at, f.size); break;
    case Put::Real: writer_.Real(f.at, args[f.arg].d); break;
    case Put::Text: writer_.Text(f.at, f.size, args[f.arg].s ? args[f.arg].s : f.otherwise); break;
    case Put::Fitting: PutFitting(writer_, f.at, f.size, f.most, args[f.arg].s); break;
    }
  }
}

bool Command::Go(Eerr_ErrorReport **err) {
  switch (layout_.sender) {
  // Nothing is sent and sent_ is not touched; the command just stays in the area.
  case Sender::Fill: return true;
  case Sender::Query: return Query(connection_, err, &sent_);
  case Sender::Send: break;
  }
  lower::CalleeReport inner;
  evue_SendCommandNoWait(connection_, connection_->command, &inner);
  // Success is judged by the absence of a report. The separate slot keeps anything the caller's
  // slot already holds from being mistaken for a failure of this send.
  sent_ = !inner;
  if (!inner) return true;
  lower::PassOn(err, inner);
  return false;
}

bool Command::Read(std::initializer_list<Out> outs, Eerr_ErrorReport **err) const {
  if (outs.size() != layout_.replyCount) throw std::logic_error("viewer reply without its outs");
  const ReplyReader reader(connection_);
  // Every field is read before any out is written.
  struct Taken {
    int32_t i = 0;
    double d = 0;
    std::string s;
  };
  // Values are collected here first, so a reply that is too short for the third field leaves the
  // first two outs unchanged.
  std::array<Taken, kMaxReplies> taken;
  for (std::size_t n = 0; n < layout_.replyCount; ++n) {
    const Reply &r = layout_.replies[n];
    const bool ok = r.put == Put::Int    ? reader.Int(r.at, &taken[n].i, err)
                    : r.put == Put::Real ? reader.Real(r.at, &taken[n].d, err)
                                         : ReadText(reader, r.at, r.size, &taken[n].s, err);
    if (!ok) return false;
  }
  std::size_t n = 0;
  for (const Out &out : outs) {
    // An out carries a pointer for its own kind of value; the null tests pick it and also allow a
    // caller to ignore a field.
    if (out.i) *out.i = taken[n].i;
    if (out.d) *out.d = taken[n].d;
    if (out.s) *out.s = std::move(taken[n].s);
    ++n;
  }
  return true;
}

bool Command::Ask(std::initializer_list<Out> outs, Eerr_ErrorReport **err) {
  return Go(err) && Read(outs, err);
}

std::vector<const char *> Strings(va_list ap) {
  std::vector<const char *> strings;
  // A list longer than any command can carry is cut there; its length refuses it.
  while (const char *s = va_arg(ap, const char *)) {
    strings.push_back(s);
    // Stops once the list holds kAreaSize + 1 strings, the smallest count that LengthOf refuses by
    // itself. The arguments must end with a null pointer.
    if (strings.size() > static_cast<std::size_t>(kAreaSize)) break;
  }
  return strings;
}

namespace {

// True when count items of each bytes from at lie within the reply.
bool Holds(const ReplyReader &reader, int32_t at, int32_t count, int32_t each) {
  // The product is taken in 64 bits, and the subtraction cannot go negative after the test of at.
  // In a reply of 20 bytes, 2 items of 4 bytes fit from 12, but 3 do not.
  return count >= 0 && at >= 0 && at <= reader.Size() &&
         static_cast<int64_t>(count) * each <= reader.Size() - at;
}

template <class T> bool ReadList(const ReplyReader &reader, int32_t at, int32_t count, T **values,
                                 Eerr_ErrorReport **err) {
  constexpr int32_t each = sizeof(T) == 4 ? 4 : 8;
  if (!Holds(reader, at, count, each)) {
    ReportReadError(err);
    return false;
  }
  // Room for at least one item is asked for, so an empty list also gives an array of its own,
  // which the caller frees like any other.
  lower::HeapPtr<T> made(static_cast<T *>(emsc_HeapMalloc(sizeof(T) * static_cast<std::size_t>(count ? count : 1))));
  if (!made) throw std::bad_alloc();
  for (int32_t i = 0; i < count; ++i) {
    bool ok;
    if constexpr (sizeof(T) == 4)
      ok = reader.Int(at + each * i, &made.get()[i]);
    else
      ok = reader.Real(at + each * i, &made.get()[i]);
    // Holds has already covered the whole range, so a failure here means the two bounds checks
    // disagree.
    if (!ok) throw std::logic_error("viewer reply list outside the reply");
  }
  *values = made.release();
  return true;
}

} // namespace

bool ReadTexts(const ReplyReader &reader, int32_t at, int32_t count, Estr_StringList **list, Eerr_ErrorReport **err) {
  if (!Holds(reader, at, count, kText)) {
    ReportReadError(err);
    return false;
  }
  // The owner frees the list and the strings made so far when a later copy throws; the caller's
  // pointer is set only once the list is complete.
  lower::Owned<Estr_StringList, estr_StringListDelete> made(estr_StringListCreate(count, nullptr));
  if (!made) throw std::bad_alloc();
  for (int32_t i = 0; i < count; ++i) {
    std::string text;
    if (!reader.Text(at + kText * i, kText, &text)) throw std::logic_error("viewer reply text outside the reply");
    made->strings[i] = HeapText(text);
  }
  *list = made.release();
  return true;
}

bool ReadInts(const ReplyReader &reader, int32_t at, int32_t count, int32_t **values, Eerr_ErrorReport **err) {
  return ReadList(reader, at, count, values, err);
}

bool ReadReals(const ReplyReader &reader, int32_t at, int32_t count, double **values, Eerr_ErrorReport **err) {
  return ReadList(reader, at, count, values, err);
}

bool ReadText(const ReplyReader &reader, int32_t at, int32_t size, std::string *text, Eerr_ErrorReport **err) {
  if (at < 0 || at >= reader.Size()) {
    ReportReadError(err);
    return false;
  }
  const int32_t room = reader.Size() - at;
  // The field is cut to what the reply holds: with 60 bytes in the reply, a field of 256 at 12 is
  // read as 48. A field that starts at or beyond the end was refused above.
  return reader.Text(at, size < room ? size : room, text, err);
}

char *HeapText(const std::string &text) {
  char *copy = lower::HeapCopy(text.data(), text.size());
  if (!copy) throw std::bad_alloc();
  return copy;
}

} // namespace taviron::evue
