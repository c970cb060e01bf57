// Checks of printf formats that callers hand in with a value of their own; not installed.
#ifndef TAVIRON_LOWER_PRINTF_FORMAT_H
#define TAVIRON_LOWER_PRINTF_FORMAT_H

#include <cstdint>
#include <cstring>

namespace taviron::lower {

// Steps over the digits of a width or precision; false when they exceed what printf takes (an
// int), for which it prints nothing of the conversion.
inline bool SkipCount(const char *&p) {
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if ((value = value * 10 + (*p - '0')) > INT32_MAX) return false;
  return true;
}

// The number of conversions of a double in a caller's format (e, f, g or a in either case, with
// flags, a width and a precision written out, each at most 2147483647, and at most an "l" before
// it; "%%" is text), or -1 when the format holds anything that would read an argument the call
// does not pass: a "*", a positional argument, another length or any other conversion ("%s" a
// pointer, "%n" a place to write), a "%" at its end, or a width or precision beyond that.
inline int32_t DoubleConversions(const char *format) {
  int32_t conversions = 0;
  for (const char *p = format; *p; ++p) {
    if (*p != '%') continue;
    if (*++p == '%') continue;
    while (*p && std::strchr("-+ #0'", *p)) ++p;
    if (!SkipCount(p)) return -1;
    if (*p == '.') {
      ++p;
      if (!SkipCount(p)) return -1;
    }
    if (*p == 'l') ++p;
    if (!*p || !std::strchr("eEfFgGaA", *p)) return -1;
    ++conversions;
  }
  return conversions;
}

} // namespace taviron::lower

#endif
