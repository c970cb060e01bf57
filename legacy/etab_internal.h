// What the units of the tablet share: the directives of command and record-format strings, the
// record parser, the busy flag and the port's link to its reader thread.
#ifndef TAVIRON_LEGACY_ETAB_INTERNAL_H
#define TAVIRON_LEGACY_ETAB_INTERNAL_H

#include "etab.h"

#include <cstdint>

namespace taviron::etab {

// A "%" directive of a command or record format, read at the "%".
struct Directive {
  enum Kind {
    Terminator,    // %e<c>: the record ends with c
    BareTerminator, // %e at the end of the text
    Wait,          // %i"c": wait for the tablet to send c
    Send,          // %o"text": send the text
    Other,         // "%" and another character (also a malformed %i or %o)
    Lone,          // "%" at the end of the text
  };
  Kind kind = Other;
  char character = 0;         // Terminator, Wait
  const char *text = nullptr; // Send: the text, `length` characters (at most 7)
  int32_t length = 0;
  int32_t consumed = 0; // characters of the directive in the string
};
Directive ReadDirective(const char *at);

// Characters a format's directives exchange with the tablet while a record is parsed.
class RecordIo {
public:
  virtual ~RecordIo() = default;
  virtual bool WaitFor(char character, Eerr_ErrorReport **err) = 0;
  virtual bool Send(const char *text, int32_t length, Eerr_ErrorReport **err) = 0;
};

struct ParsedPoint {
  int32_t button = 0;
  double x = 0, y = 0;
};

// Walks the format and the record side by side into point (see etab.h); false with a report of
// io's when a directive's exchange failed. io may be null: directives then only end the parse.
bool ParseRecord(const char *format, const char *record, const Etab_ButtonKey *keys,
                 int32_t keyCount, ParsedPoint &point, RecordIo *io, Eerr_ErrorReport **err);

// The process-wide busy flag of etab_CmdHandling.
bool IsBusy();

// The ready event of the port: signalled, the reader may post.
void SignalReady(TTYINFO *state);

} // namespace taviron::etab

#endif
