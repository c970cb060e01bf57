// Numbers of files, texts and peers, which processes of any locale share; not installed.
#ifndef TAVIRON_LOWER_C_NUMBERS_H
#define TAVIRON_LOWER_C_NUMBERS_H

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

namespace taviron::lower {

// strtod as the C locale reads it (a decimal point), whatever the process's numeric locale.
inline double CStrtod(const char *text, char **end) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
  return c ? strtod_l(text, end, c) : std::strtod(text, end);
}

// printf's conversion of a double as the C locale writes it (a decimal point), whatever the
// process's numeric locale: CNumber(v, std::chars_format::general, 6) is "%g" of v.
inline std::string CNumber(double value, std::chars_format format, int precision) {
  // Room for the widest: every digit of the largest double with its decimals ("%f").
  std::string text(340 + static_cast<std::size_t>(std::max(precision, 0)), '\0');
  const std::to_chars_result r = std::to_chars(text.data(), text.data() + text.size(), value, format, precision);
  text.resize(r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - text.data()) : 0);
  return text;
}

} // namespace taviron::lower

#endif
