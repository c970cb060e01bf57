// The look-up of MTF-compensation kernels: a comma-separated table maps three keys to the two
// identifiers of a kernel, and a kernel file holds the 5 x 5 kernels under their identifiers.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "c_numbers.h"
#include "efio.h"
#include "emsc.h"
#include "epmg.h"
#include "eklb_internal.h"
#include "regular_file.h"

namespace lower = taviron::lower;
using taviron::eklb::Busy;

namespace {

constexpr int32_t kSide = 5;
constexpr std::size_t kLineLength = EKLB_MTFC_LINE_LENGTH, kFieldLength = EKLB_MTFC_FIELD_LENGTH;

// ---- Reading -----------------------------------------------------------------------------------

enum class Read { Line, End, Failed };

// The next line holding more than blanks and tabs (carriage returns dropped).
Read ReadLine(FILE *file, std::string &line, Eerr_ErrorReport **err) {
  for (;;) {
    line.clear();
    int32_t c;
    while ((c = efio_Fgetc(file)) != EOF && c != '\n') {
      if (c == '\r') continue;
      if (line.size() == kLineLength) {
        lower::Report(err, "ReadLine", 2, "Line too long for buffer");
        return Read::Failed;
      }
      line += static_cast<char>(c);
    }
    if (line.find_first_not_of(" \t") != std::string::npos) return Read::Line;
    if (c == EOF) return Read::End;
  }
}

// The fields of a line, taken one after another.
class Fields {
public:
  explicit Fields(const std::string &line) : line_(line) {}

  // The next field, up to the next comma or, for the last field of the line, to its end (which
  // must then hold no comma).
  bool Next(std::string &field, bool last, Eerr_ErrorReport **err) {
    if (at_ > line_.size()) {
      lower::Report(err, "ReadNextField", 1, "field missing");
      return false;
    }
    std::size_t end = line_.find(',', at_);
    if (end == std::string::npos) end = line_.size();
    if (last && end != line_.size()) {
      lower::Report(err, "ReadNextMTFCKernel", 1, "too many fields");
      return false;
    }
    if (end - at_ >= kFieldLength) {
      lower::Report(err, "ReadNextField", 1, "buffer too smal to hold field");
      return false;
    }
    field.assign(line_, at_, end - at_);
    at_ = end + 1;
    return true;
  }

private:
  const std::string &line_;
  std::size_t at_ = 0;
};

// Integers as atol reads them (saturating instead of overflowing).
long long Integer(const std::string &field) { return std::strtoll(field.c_str(), nullptr, 10); }

// A kernel value: the whole field, blanks around it allowed, is a finite number (with a decimal
// point whatever the process's numeric locale).
bool Value(const std::string &field, double &value) {
  const char *begin = field.c_str();
  char *end = nullptr;
  value = lower::CStrtod(begin, &end);
  if (end == begin) return false;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0' && std::isfinite(value);
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Upper(std::string text) {
  for (char &c : text) c = Upper(c);
  return text;
}

// An empty key or field matches any; otherwise the field without trailing blanks, in upper case.
bool KeyMatches(const std::string &key, const std::string &field) {
  if (key.empty() || field.empty()) return true;
  const std::size_t end = field.find_last_not_of(' ');
  return Upper(field.substr(0, end == std::string::npos ? 0 : end + 1)) == key;
}

// Letter by letter in any case, "*" matching any character, up to the end of either.
bool PatternMatches(const std::string &pattern, const std::string &key) {
  for (std::size_t i = 0; i < pattern.size() && i < key.size(); ++i)
    if (pattern[i] != '*' && Upper(pattern[i]) != key[i]) return false;
  return true;
}

// A file opened for the look-up and closed at its end; a failing close is reported.
class Input {
public:
  ~Input() {
    if (file_ && efio_Close(file_, nullptr) != 0) try {
        lower::Report(err_, "eklb_MTFCGetKernel", 1, "file close failed");
      } catch (...) {
      }
  }
  bool Open(const char *path, const char *reporter, int32_t code, const char *message, Eerr_ErrorReport **err) {
    err_ = err;
    lower::CalleeReport inner;
    file_ = lower::OpenRegularInput(path, "r", &inner);
    if (!file_) lower::ReportChained(err, inner, reporter, code, "%s", message);
    return file_ != nullptr;
  }
  FILE *File() const { return file_; }

private:
  FILE *file_ = nullptr;
  Eerr_ErrorReport **err_ = nullptr;
};

// The path a preference names; empty when it is unset, empty or unreadable.
std::string PathOf(const char *key) {
  lower::CalleeReport ignored;
  lower::HeapPtr<char> value(epmg_GetStringPreference(EKLB_MTFC_CATEGORY, key, nullptr, &ignored));
  return value ? std::string(value.get()) : std::string();
}

struct Ids {
  long long first = 0, second = 0;
};

// The identifiers of the first look-up line that matches the keys (upper case); false when none
// matches or the reading fails.
bool IdsByKeys(const std::string &key1, const std::string &key2, const std::string &key3, Ids &ids,
               Eerr_ErrorReport **err) {
  const std::string path = PathOf(EKLB_MTFC_LUT);
  if (path.empty()) return false;
  Input lut;
  if (!lut.Open(path.c_str(), "GetIDByKeys", 1, "Could not open LUT file", err)) return false;
  std::string line, pattern, second, third, first, last;
  for (;;) {
    const Read read = ReadLine(lut.File(), line, err);
    if (read != Read::Line) return false;
    Fields fields(line);
    if (!fields.Next(pattern, false, err) || !fields.Next(second, false, err) || !fields.Next(third, false, err) ||
        !fields.Next(first, false, err) || !fields.Next(last, true, err))
      return false;
    if (KeyMatches(key2, second) && KeyMatches(key3, third) && PatternMatches(pattern, key1)) {
      ids = {Integer(first), Integer(last)};
      return true;
    }
  }
}

// The kernel under the identifiers into values (25, row by row); false when the file ends first or
// the reading fails.
bool KernelOf(const Ids &ids, double *values, Eerr_ErrorReport **err) {
  const std::string path = PathOf(EKLB_MTFC_KERNELS);
  if (path.empty()) return false;
  Input kernels;
  if (!kernels.Open(path.c_str(), "GetIDByKeys", 2, "Could not open kernel library file", err)) return false;
  std::string line, field;
  for (;;) {
    Read read = ReadLine(kernels.File(), line, err);
    if (read != Read::Line) return false;
    Fields header(line);
    if (!header.Next(field, false, err)) return false;
    const long long first = Integer(field);
    if (!header.Next(field, false, err)) return false;
    const long long second = Integer(field);
    for (int32_t r = 0; r < kSide; ++r) {
      read = ReadLine(kernels.File(), line, err);
      if (read == Read::End) lower::Report(err, "ReadNextMTFCKernel", 2, "failure to read full matrix");
      if (read != Read::Line) return false;
      Fields row(line);
      for (int32_t c = 0; c < kSide; ++c) {
        if (!row.Next(field, c == kSide - 1, err)) return false;
        if (!Value(field, values[r * kSide + c])) {
          lower::Report(err, "ReadNextMTFCKernel", 3, "value \"%s\" in row %d of kernel %lld, %lld is not a number",
                        field.c_str(), r + 1, first, second);
          return false;
        }
      }
    }
    if (first == ids.first && second == ids.second) return true;
  }
}

} // namespace

extern "C" void eklb_MTFCGetKernel(const char *key1, const char *key2, const char *key3, int32_t *rows,
                                   int32_t *columns, double **values, Eerr_ErrorReport **err) try {
  if (rows) *rows = 0;
  if (columns) *columns = 0;
  if (values) *values = nullptr;
  if (Busy(err)) return;
  if (!rows || !columns || !values) {
    lower::Report(err, "eklb_MTFCGetKernel", 2, "Missing rows, columns or values");
    return;
  }
  Ids ids;
  if (!IdsByKeys(Upper(key1 ? key1 : ""), Upper(key2 ? key2 : ""), Upper(key3 ? key3 : ""), ids, err)) return;
  double kernel[kSide * kSide];
  if (!KernelOf(ids, kernel, err)) return;
  auto *made = static_cast<double *>(emsc_HeapMalloc(sizeof kernel));
  if (!made) {
    lower::Report(err, "eklb_MTFCGetKernel", 3, "Out of memory for the kernel");
    return;
  }
  std::memcpy(made, kernel, sizeof kernel);
  *rows = kSide;
  *columns = kSide;
  *values = made;
} TAVIRON_GUARD_VOID(err)
