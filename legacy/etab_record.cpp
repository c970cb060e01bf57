// The directives of the tablet's command and record-format strings, and the record parser.
#include "etab_internal.h"

#include <cstring>

namespace taviron::etab {

namespace {

// Reads positions, signs and button codes out of a tablet's record by stepping through a format
// string beside it, mostly one character of each at a time. ParseRecord does the walk and ends at
// the first directive, which ReadDirective decodes. Any exchange the directive asks for is left to
// the caller's RecordIo. Neither function keeps state between calls.
constexpr int32_t kMaxSendText = 7;

int32_t DigitOf(char c) { return c >= '0' && c <= '9' ? c - '0' : 0; }

} // namespace

Directive ReadDirective(const char *at) {
  Directive d;
  const char kind = at[1];
  if (kind == '\0') {
    d.kind = Directive::Lone;
    d.consumed = 1;
    return d;
  }
  d.consumed = 2;
  if (kind == 'e') {
    if (at[2] == '\0') {
      d.kind = Directive::BareTerminator;
      return d;
    }
    d.kind = Directive::Terminator;
    d.character = at[2];
    d.consumed = 3;
  } else if (kind == 'i' && at[2] == '"' && at[3] != '\0' && at[4] == '"') {
    d.kind = Directive::Wait;
    d.character = at[3];
    d.consumed = 5;
  } else if (kind == 'o' && at[2] == '"') {
    d.kind = Directive::Send;
    d.text = at + 3;
    const char *close = std::strchr(d.text, '"');
    const auto length = static_cast<int32_t>(close ? close - d.text : std::strlen(d.text));
    // The text to send is cut to 7 characters, but consumed counts all of it, so a caller still
    // lands past the closing quote: nine quoted characters give length 7 and consumed 13.
    d.length = length < kMaxSendText ? length : kMaxSendText;
    d.consumed = 3 + length + (close ? 1 : 0);
  }
  return d;
}

bool ParseRecord(const char *format, const char *record, const Etab_ButtonKey *keys,
                 int32_t keyCount, ParsedPoint &point, RecordIo *io, Eerr_ErrorReport **err) {
  point = ParsedPoint{};
  if (!format || !record) return true;
  double sign = 1, factor = 0.1;
  bool mark = false, xStarted = false, yStarted = false, buttonLooked = false;
  const char *r = record;
  for (const char *f = format; *f && *r;) {
    switch (*f) {
    case 'x':
    case 'y': {
      double &value = *f == 'x' ? point.x : point.y;
      bool &started = *f == 'x' ? xStarted : yStarted;
      if (!started) {
        started = true;
        value = 0;
        mark = false;
        factor = 0.1;
      }
      const int32_t digit = DigitOf(*r);
      if (mark) {
        value += sign * digit * factor;
        factor *= 0.1;
      } else {
        // Format sxx.x with record -123 gives -1, -12 and, after the mark, -12.3; the sign goes in
        // digit by digit, so it must be read first.
        value = value * 10 + sign * digit;
      }
      ++f;
      ++r;
      break;
    }
    case 's':
      sign = *r == '-' ? -1 : 1;
      ++f;
      ++r;
      break;
    case 'b':
      if (!buttonLooked) {
        buttonLooked = true;
        for (int32_t k = 0; k < keyCount; ++k)
          if (keys[k].code == *r) {
            point.button = keys[k].number;
            break;
          }
      }
      ++f;
      ++r;
      break;
    case ' ':
      ++f;
      ++r;
      break;
    case '.':
      mark = true;
      // A double point steps over a mark present in the record; a single one supplies a mark the
      // record leaves out and consumes nothing.
      if (f[1] == '.') {
        f += 2;
        ++r;
      } else {
        ++f;
      }
      break;
    case '%': {
      const Directive d = ReadDirective(f);
      if (io && d.kind == Directive::Wait) return io->WaitFor(d.character, err);
      if (io && d.kind == Directive::Send) return io->Send(d.text, d.length, err);
      return true;
    }
    default:
      return true;
    }
  }
  return true;
}

} // namespace taviron::etab
