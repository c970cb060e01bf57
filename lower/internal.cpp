// Plumbing shared by the families: the print sink, formatting helpers and report helpers.
#include "internal.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "emsc.h"
#include "estr.h"
#ifdef TAVIRON_TEST_HOOKS
#include "lower_testing.h"
#endif

namespace taviron::lower {
namespace {

#ifdef TAVIRON_TEST_HOOKS
// What tests install to capture the output (the build for tests only).
Elower_PrintSink sink = nullptr;
void *sinkUser = nullptr;
#endif
std::atomic<MessageLogFunction> messageLog{nullptr};
// Null means that no hook is installed, and LogMessage then formats the line itself. Being atomic,
// the hook can be exchanged while other threads log.
std::atomic<MessageLogFunction> packageLog{nullptr};

} // namespace

void Write(Stream stream, const char *text, std::size_t length) {
  if (!text || length == 0) return;
#ifdef TAVIRON_TEST_HOOKS
  if (sink) {
    sink(sinkUser, static_cast<int>(stream), text, length);
    return;
  }
#endif
  std::FILE *file = stream == Stream::Err ? stderr : stdout;
  std::fwrite(text, 1, length, file);
  if (stream == Stream::Err) std::fflush(file);
}

void Write(Stream stream, const std::string &text) { Write(stream, text.data(), text.size()); }

// Formats into a small stack buffer first and makes a second pass for longer text. A null format
// gives "" without setting failed, so failed is what tells an empty text from a formatting error.
// The caller must not read further arguments from ap afterwards.
std::string VFormat(const char *format, va_list ap, bool *failed) {
  if (failed) *failed = false;
  if (!format) return {};
  char small[256];
  va_list copy;
  // The first pass uses up the list it reads, so it works on a copy and leaves ap for the second
  // pass.
  va_copy(copy, ap);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) {
    if (failed) *failed = true;
    return {};
  }
  // n does not count the terminator: 255 characters still fit in the buffer, 256 need the second
  // pass.
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string text(static_cast<std::size_t>(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, ap);
  return text;
}

std::string Format(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = VFormat(format, ap);
  va_end(ap);
  return text;
}

char *HeapCopy(const char *text, std::size_t n) {
  auto *copy = static_cast<char *>(emsc_HeapMalloc(n + 1));
  if (copy && n) std::memcpy(copy, text, n);
  return copy;
}

char *HeapVFormat(const char *format, va_list ap) {
  if (!format) return nullptr;
  bool failed = false;
  const std::string text = VFormat(format, ap, &failed);
  return failed ? nullptr : HeapCopy(text.data(), text.size());
}

// The chain already in *err is passed to the new report, so earlier reports are handed on and not
// simply overwritten. With a null err nothing is formatted.
void Report(Eerr_ErrorReport **err, const char *reporter, int32_t code, const char *format, ...) {
  if (!err) return;
  va_list ap;
  va_start(ap, format);
  *err = eerr_CreateErrorReportV(reporter, code, EERR_FATAL, *err, format, ap);
  va_end(ap);
}

namespace {

// Reusing finished text saves work but does not bound the length: if each variable names the one
// before it twice, starting from one character, the 21st doubling gives 2^21 bytes, past this
// limit of 2^20.
constexpr std::size_t kMaxExpansion = 1u << 20;

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// One call's expansion: the variables being expanded (to find references to themselves) and
// where in the result each variable already expanded lies, so that a variable is expanded once
// per call and later references copy its text. The work then follows the length of the result
// and of the values read, not the number of paths through the references.
struct Expansion {
  std::string &out;
  std::vector<std::string> active;
  // Start and length within out, not pointers: out may move as it grows, but text is only
  // appended, so the ranges stay valid.
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> done;
  Eerr_ErrorReport **err;
  const char *reporter;
};

// Copies plain text to out and calls itself for the value of each variable met. A "$" followed by
// neither "{" nor a name character stays as it is. On failure, out and active are left half done,
// so the whole expansion has to be given up.
bool ExpandInto(const char *text, Expansion &e) {
  std::string &out = e.out;
  for (const char *p = text; *p;) {
    std::string name;
    if (p[0] == '$' && p[1] == '{') {
      const char *close = std::strchr(p + 2, '}');
      if (!close) {
        Report(e.err, e.reporter, 1, "Unterminated variable reference in \"%.200s\"", text);
        return false;
      }
      name.assign(p + 2, close);
      p = close + 1;
    } else if (p[0] == '$' && IsNameChar(p[1])) {
      const char *end = p + 1;
      while (IsNameChar(*end)) ++end;
      name.assign(p + 1, end);
      p = end;
    } else {
      out += *p++;
      continue;
    }
    // With A set to "$B" and B to "$A", A and B are both active when "$A" is met again; without
    // this test the recursion would not end.
    if (std::find(e.active.begin(), e.active.end(), name) != e.active.end()) {
      Report(e.err, e.reporter, 2, "Variable %s refers to itself", name.c_str());
      return false;
    }
    if (const auto found = e.done.find(name); found != e.done.end()) {
      // An unset variable and "${}" reach neither branch and add nothing, without a report.
      out.append(out, found->second.first, found->second.second);
    } else if (const char *value = name.empty() ? nullptr : std::getenv(name.c_str())) {
      const std::size_t start = out.size();
      e.active.push_back(name);
      if (!ExpandInto(value, e)) return false;
      e.active.pop_back();
      // Entered only once the value is complete, so that a recorded range covers the whole
      // expansion, nested references included.
      e.done.emplace(std::move(name), std::make_pair(start, out.size() - start));
    }
    if (out.size() > kMaxExpansion) {
      Report(e.err, e.reporter, 3, "Expansion of \"%.200s\" is too long", text);
      return false;
    }
  }
  return true;
}

} // namespace

// The text must not point into out, which is cleared first. After a failure out may hold the part
// expanded so far.
bool ExpandVariables(const char *text, std::string &out, Eerr_ErrorReport **err,
                     const char *reporter) {
  out.clear();
  if (!text) return true;
  Expansion expansion{out, {}, {}, err, reporter};
  return ExpandInto(text, expansion);
}

std::vector<std::string> SplitList(const std::string &text, bool paths) {
  std::vector<std::string> entries;
  std::string entry;
  // Path lists drop empty entries; other lists keep the first one only. "a;;b;" gives "a", "b" as
  // paths and "a", "", "b" otherwise.
  bool emptyKept = false;
  auto finish = [&] {
    if (!entry.empty()) {
      entries.push_back(entry);
    } else if (!paths && !emptyKept) {
      entries.push_back(entry);
      emptyKept = true;
    }
    entry.clear();
  };
  if (text.empty()) return entries;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    bool split = c == ';';
    if (c == ':') {
      const char after = i + 1 < text.size() ? text[i + 1] : '\0';
      // A single letter before the colon is taken as a drive when a slash, a backslash, ";" or the
      // end follows: the path list "C:/x:D:/y" gives "C:/x" and "D:/y", while "a:b" is split.
      const bool drive = paths && entry.size() == 1 &&
                         std::isalpha(static_cast<unsigned char>(entry[0])) &&
                         (after == '\0' || after == ';' || after == '/' || after == '\\');
      split = !drive;
    }
    if (split)
      finish();
    else
      entry += c;
  }
  // The last entry has no separator after it, so it is closed here.
  finish();
  return entries;
}

bool ExpandList(const char *text, bool paths, std::vector<std::string> &out,
                Eerr_ErrorReport **err, const char *reporter) {
  std::string expanded;
  out.clear();
  // Expansion comes before splitting, so one variable can supply several entries. On failure the
  // list stays empty.
  if (!ExpandVariables(text, expanded, err, reporter)) return false;
  out = SplitList(expanded, paths);
  return true;
}

// Takes over inner in either case: it is joined with the chain in *err or, when the caller wants
// no reports, deleted here. The caller must not use or free it afterwards.
void ReportChained(Eerr_ErrorReport **err, Eerr_ErrorReport *inner, const char *reporter,
                   int32_t code, const char *format, ...) {
  if (!err) {
    eerr_DeleteErrorReportEx(&inner);
    return;
  }
  va_list ap;
  va_start(ap, format);
  *err = eerr_CreateErrorReportV(reporter, code, EERR_FATAL, JoinChains(inner, *err), format, ap);
  va_end(ap);
}

void ReportCallee(Eerr_ErrorReport **err, Eerr_ErrorReport *inner, const char *reporter,
                  int32_t code, const char *callee) {
  ReportChained(err, inner, reporter, code, "Error returned from %s", callee);
}

void SetMessageLogFunction(MessageLogFunction function) { messageLog.store(function); }
MessageLogFunction GetMessageLogFunction() { return messageLog.load(); }

void SetPackageLogFunction(MessageLogFunction function) { packageLog.store(function); }

// Returns the hook's own result when one is installed, otherwise 1 once the line was passed on,
// and 0 for a null format or a line that could not be formatted.
int32_t LogMessage(int32_t level, Eerr_ErrorReport **err, const char *format, ...) {
  if (!format) return 0;
  va_list ap;
  va_start(ap, format);
  int32_t result = 1;
  // Loaded once into a local, so a hook removed by another thread cannot turn null between the
  // test and the call.
  if (MessageLogFunction log = packageLog.load()) {
    result = log(level, err, format, ap);
  } else if (char *line = estr_Vsprintf(format, ap)) {
    // The finished line goes through "%s" because a percent sign in it would otherwise be read as
    // a format.
    eerr_MessageLog(level, "%s", line);
    emsc_HeapFree(line);
  } else {
    result = 0;
  }
  va_end(ap);
  return result;
}

} // namespace taviron::lower

#ifdef TAVIRON_TEST_HOOKS
// The two variables are set without a lock, so no other thread may be printing meanwhile. A null
// sink restores the standard streams and drops the user pointer.
extern "C" void elower_TestSetPrintSink(Elower_PrintSink newSink, void *user) try {
  taviron::lower::sink = newSink;
  taviron::lower::sinkUser = newSink ? user : nullptr;
} TAVIRON_GUARD_QUIET_VOID
#endif
