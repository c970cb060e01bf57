// Checks of printf formats that callers hand in with a value of their own; not installed.
#ifndef TAVIRON_LOWER_PRINTF_FORMAT_H
#define TAVIRON_LOWER_PRINTF_FORMAT_H

#include <cstdint>
#include <cstring>

namespace taviron::lower {

// The number of conversions of a double in a caller's format (e, f, g or a in either case, with
// flags, a width and a precision written out and at most an "l" before it; "%%" is text), or -1
// when the format holds anything that would read an argument the call does not pass: a "*", a
// positional argument, another length or any other conversion ("%s" a pointer, "%n" a place to
// write), or a "%" at its end.
inline int32_t DoubleConversions(const char *format) {
  int32_t conversions = 0;
  for (const char *p = format; *p; ++p) {
    if (*p != '%') continue;
    if (*++p == '%') continue;
    while (*p && std::strchr("-+ #0'", *p)) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p == 'l') ++p;
    if (!*p || !std::strchr("eEfFgGaA", *p)) return -1;
    ++conversions;
  }
  return conversions;
}

} // namespace taviron::lower

#endif
