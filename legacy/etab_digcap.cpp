// The tablet capability file "digcap.wk": entries, their escapes and the field lookups.
#include "etab_internal.h"

#include "efio.h"
#include "emsc.h"
#include "internal.h"
#include "ownership.h"
#include "regular_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace lower = taviron::lower;

namespace {

constexpr const char *kFileName = "digcap.wk";
constexpr const char *kPathVariable = "NORIX_ETC_PATH";
constexpr const char *kDefaultPath = ".;./etc";
constexpr int32_t kEntryStep = 132;
constexpr std::size_t kMaxStringText = 1023;

// Characters of the file with one character of look-ahead put back.
class Source {
public:
  explicit Source(FILE *file) : file_(file) {}
  int Get() {
    if (back_ != kNone) {
      const int c = back_;
      back_ = kNone;
      return c;
    }
    return efio_Fgetc(file_);
  }
  void PutBack(int c) { back_ = c; }

private:
  static constexpr int kNone = -2;
  FILE *file_;
  int back_ = kNone;
};

// The entry text being read, in a heap buffer that grows by kEntryStep bytes.
class EntryBuffer {
public:
  ~EntryBuffer() { emsc_HeapFree(text_); }
  bool Add(int c) {
    if (length_ + 1 >= capacity_ &&
        !lower::Grow(text_, capacity_, static_cast<int64_t>(capacity_) + kEntryStep, 1,
                     lower::Growth{kEntryStep, INT32_MAX, true}))
      return false;
    text_[length_++] = static_cast<char>(c);
    return true;
  }
  char *Take() {
    text_[length_] = '\0';
    char *text = text_;
    text_ = nullptr;
    return text;
  }

private:
  char *text_ = nullptr;
  int32_t capacity_ = 0;
  int32_t length_ = 0;
};

bool IsOctal(int c) { return c >= '0' && c <= '7'; }

constexpr int kDropped = -3; // an escape that stands for nothing

// The character an escape stands for (kDropped: nothing; EOF at the end).
int Unescape(Source &source) {
  const int c = source.Get();
  switch (c) {
  case EOF:
    return EOF;
  case 'E':
    return 27;
  case 'b':
    return 8;
  case 'f':
    return 12;
  case 'n':
    return 10;
  case 'r':
    return 13;
  case 't':
    return 9;
  case '\n':
  case ' ':
  case '\t':
    return kDropped;
  case '\r': {
    const int next = source.Get();
    if (next == '\n') return kDropped;
    source.PutBack(next);
    return '\r';
  }
  default:
    break;
  }
  if (!IsOctal(c)) return c;
  int value = c - '0';
  for (int digits = 1; digits < 3; ++digits) {
    const int next = source.Get();
    if (!IsOctal(next)) {
      source.PutBack(next);
      break;
    }
    value = value * 8 + (next - '0');
  }
  return value & 0xFF;
}

// The field's text after ":<name><mark>" up to the next ":", or null when absent.
const char *FindField(const char *entry, const char *name, const char *mark, std::size_t &length) {
  if (!entry || !name) return nullptr;
  const std::string key = std::string(":") + name + mark;
  const char *found = std::strstr(entry, key.c_str());
  if (!found) return nullptr;
  const char *text = found + key.size();
  const char *end = std::strchr(text, ':');
  length = end ? static_cast<std::size_t>(end - text) : std::strlen(text);
  return text;
}

void FreeFormats(char **formats) {
  if (!formats) return;
  for (char **at = formats; *at; ++at) emsc_HeapFree(*at);
  emsc_HeapFree(formats);
}

} // namespace

extern "C" {

char *etab_GetNewEntry(FILE *file, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *kReporter = "etab_GetNewEntry";
  if (!file) return nullptr;
  Source source(file);
  EntryBuffer entry;
  bool any = false;
  for (;;) {
    int c = source.Get();
    if (c == EOF) break; // the last entry needs no newline
    any = true;
    if (c == '\n') break;
    if (c == '\\') {
      c = Unescape(source);
      if (c == EOF) break;
    } else if (c == '^') {
      c = source.Get();
      if (c == EOF) break;
      c = (c - 64) & 0xFF;
    }
    if (c <= 0) continue; // dropped escapes and characters of code 0
    if (!entry.Add(c)) {
      lower::Report(err, kReporter, 1, "Unable to allocate buffer for \t\t\t\t\tdigcap info entry.");
      return nullptr;
    }
  }
  // A read that fails is no end of the file: the entries after it would go unseen.
  if (std::ferror(file)) {
    lower::Report(err, kReporter, 2, "Error reading digcap info entry.");
    return nullptr;
  }
  if (!any) return nullptr;
  if (!entry.Add(':')) {
    lower::Report(err, kReporter, 1, "Unable to allocate buffer for \t\t\t\t\tdigcap info entry.");
    return nullptr;
  }
  return entry.Take();
} TAVIRON_GUARD(err, nullptr)

char *etab_GetEntry(const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *kReporter = "etab_GetEntry";
  lower::CalleeReport inner;
  lower::Owned<Efio_SearchList, efio_FreeSL> list(efio_CreateSLFromEnv(0, kPathVariable, kDefaultPath, &inner));
  if (!list) {
    lower::ReportChained(err, inner, kReporter, 1, "Error openning digcap file.");
    return nullptr;
  }
  // The first file of the name on the list, read only when it is a regular file: a pipe under
  // the name is never waited on for a writer.
  lower::HeapPtr<char> path(efio_Which(list.get(), kFileName, &inner));
  FILE *file = path ? lower::OpenRegularInput(path.get(), "r", &inner) : nullptr;
  if (!file) {
    lower::ReportChained(err, inner, kReporter, 2, "Error openning digcap file.");
    return nullptr;
  }
  char *found = nullptr;
  for (bool first = true;; first = false) {
    char *entry = etab_GetNewEntry(file, &inner);
    if (!entry) {
      if (inner) lower::ReportChained(err, inner, kReporter, first ? 3 : 4, "Error while reading entries in digcap file.");
      break;
    }
    if (name && std::strstr(entry, name)) {
      found = entry;
      break;
    }
    emsc_HeapFree(entry);
  }
  efio_Close(file, nullptr);
  return found;
} TAVIRON_GUARD(err, nullptr)

int32_t etab_GetNumber(const char *name, const char *entry, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  std::size_t length = 0;
  const char *text = FindField(entry, name, "#", length);
  if (!text) return -1;
  // The whole text, so that leading zeros or spaces never cut off the digits that follow them;
  // after the digits only blanks may stand (a text such as "12abc" or "abc" is no number).
  const std::string digits(text, length);
  errno = 0;
  char *end = nullptr;
  const long value = std::strtol(digits.c_str(), &end, 10);
  bool whole = end != digits.c_str();
  for (const char *rest = end; whole && *rest; ++rest) whole = *rest == ' ' || *rest == '\t';
  if (!whole || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
    lower::Report(err, "etab_GetNumber", 1, "Unable to convert field integer value from DIGCAP.");
    return -1;
  }
  return static_cast<int32_t>(value);
} TAVIRON_GUARD(err, -1)

char *etab_GetString(const char *entry, const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  std::size_t length = 0;
  const char *text = FindField(entry, name, "=", length);
  if (!text) return nullptr;
  char *copy = lower::HeapCopy(text, length < kMaxStringText ? length : kMaxStringText);
  if (!copy)
    lower::Report(err, "etab_GetString", 1, "Unable to allocate buffer for digcap string  \t\t\t\tinfo entry.");
  return copy;
} TAVIRON_GUARD(err, nullptr)

int32_t etab_GetFlag(const char *name, const char *entry) try {
  std::size_t length = 0;
  return FindField(entry, name, ":", length) ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

char **etab_GetTabletFormats(const char *entry, const char *name, int32_t *defaultNumber,
                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *kReporter = "etab_GetTabletFormats";
  if (defaultNumber) *defaultNumber = -1;
  lower::CalleeReport inner;
  lower::HeapPtr<char> own;
  if (!entry) {
    own.reset(etab_GetEntry(name, &inner));
    if (!own) {
      lower::ReportChained(err, inner, kReporter, inner ? 2 : 3, "Unable to get the entry in the digcap file.");
      return nullptr;
    }
    entry = own.get();
  }
  const int32_t number = etab_GetNumber("dr", entry, &inner);
  if (inner) {
    lower::ReportChained(err, inner, kReporter, 11, "Unable to get -dr- info in the digcap file.");
    return nullptr;
  }
  if (defaultNumber) *defaultNumber = number;
  char **formats = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;
  for (;; ++count) {
    if (!lower::Grow(formats, capacity, static_cast<int64_t>(count) + 1)) {
      lower::Report(err, kReporter, 16, "Unable to allocate read format \t\t\t\t\tstructure.");
      FreeFormats(formats);
      return nullptr;
    }
    const std::string field = "r" + std::to_string(count + 1);
    formats[count] = etab_GetString(entry, field.c_str(), &inner);
    if (inner) {
      lower::ReportChained(err, inner, kReporter, 15, "Unable to get -rn- info in the digcap \t\t\t\t\tfile.");
      FreeFormats(formats);
      return nullptr;
    }
    if (!formats[count]) break;
  }
  return formats;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
