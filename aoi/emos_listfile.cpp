// The list file naming the images of a mosaic: a count line, a line whose number goes to the
// caller, then a number and a name per image. Every read is bounded: a name too long, a number
// out of range or a line missing or malformed is an error, never an overflow or an unset name.
#include <cctype>
#include <cstdio>
#include <string>

#include "efio.h"
#include "emos_internal.h"
#include "owned_records.h"
#include "ownership.h"
#include "regular_file.h"

namespace lower = taviron::lower;

namespace {

constexpr int32_t kMaxImages = 1000;
constexpr std::size_t kMaxName = 255;
constexpr const char *kReadError = "Error in reading file\n";

// Reads the file as the scanf conversions " %ld" and " %s" would, one character at a time.
class Scanner {
public:
  explicit Scanner(FILE *file) : file_(file) {}

  // A number after optional white space: a sign and at least one digit; false when there is none
  // or it leaves [-2^31, 2^31).
  bool Number(int64_t &value) {
    SkipSpace();
    bool negative = false;
    if (c_ == '+' || c_ == '-') {
      negative = c_ == '-';
      Next();
    }
    if (!std::isdigit(c_)) return false;
    value = 0;
    while (std::isdigit(c_)) {
      value = value * 10 + (c_ - '0');
      if (value > 2147483648LL) return false;
      Next();
    }
    if (negative) value = -value;
    return value <= INT32_MAX;
  }
  // A word after optional white space: at least one and at most kMaxName characters.
  bool Word(std::string &word) {
    SkipSpace();
    word.clear();
    while (c_ != EOF && !std::isspace(c_)) {
      if (word.size() == kMaxName) return false;
      word.push_back(static_cast<char>(c_));
      Next();
    }
    return !word.empty();
  }

private:
  void Next() { c_ = efio_Fgetc(file_); }
  void SkipSpace() {
    if (c_ == kUnread) Next();
    while (c_ != EOF && std::isspace(c_)) Next();
  }
  static constexpr int kUnread = -2;
  FILE *file_;
  int c_ = kUnread;
};

struct FileCloser {
  FILE *file;
  ~FileCloser() { efio_Close(file, nullptr); }
};

} // namespace

extern "C" Estr_StringList *readFileListFromFile(const char *fileName, int32_t *number,
                                                 Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  FILE *file = fileName ? lower::OpenRegularInput(fileName, "r", &inner) : nullptr;
  if (!file) {
    lower::ReportChained(err, inner, __func__, 1, "Error reported from function efio_Open");
    return nullptr;
  }
  const FileCloser closer{file};
  Scanner scan(file);
  int64_t count = 0, second = 0;
  std::string word;
  if (!scan.Number(count) || !scan.Word(word) || count < 0 || count > kMaxImages) {
    lower::Report(err, __func__, 2, "%s", kReadError);
    return nullptr;
  }
  if (count == 0) return nullptr;
  lower::StringListPtr list(
      estr_StringListCreate(static_cast<int32_t>(count), &inner));
  if (!list) {
    lower::ReportChained(err, inner, __func__, 1, "Error reported from function estr_StringListCreate");
    return nullptr;
  }
  if (!scan.Number(second) || !scan.Word(word)) {
    lower::Report(err, __func__, 2, "%s", kReadError);
    return nullptr;
  }
  for (int32_t i = 0; i < list->count; ++i) {
    int64_t ignored = 0;
    if (!scan.Number(ignored) || !scan.Word(word)) {
      lower::Report(err, __func__, 2, "%s", kReadError);
      return nullptr;
    }
    list->strings[i] = estr_StringCopy(nullptr, word.c_str(), &inner);
    if (!list->strings[i]) {
      lower::ReportChained(err, inner, __func__, 2, "Error reported from function estr_StringCopy");
      return nullptr;
    }
  }
  if (number) *number = static_cast<int32_t>(second);
  return list.release();
} TAVIRON_GUARD(err, nullptr)
