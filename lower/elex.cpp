// The table-driven LALR(1) parser and its scanner.
//
// The parser builds its tables from the grammar's rule texts on first use (LR(0) automaton, then
// LALR(1) lookaheads by propagation between the kernel items) and keeps them per grammar. The
// driver follows the classic recovery scheme: a syntax error is reported, states are popped until
// one can shift the error token, and tokens are discarded until three have been shifted again.
#include "elex.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "efio.h"
#include "emsc.h"
#include "internal.h"
#include "ownership.h"
#include "regular_file.h"

namespace lower = taviron::lower;

namespace {

// ---------------------------------------------------------------------------------------------
// Scanner

constexpr const char *kScanner = "elex_Scanner";

// The stream state: pos is the next unread byte and line the line it stands on, counted from 1.
// Data is borrowed from the caller for a text and points to owned for a file, which is why
// ScannerClose frees owned and leaves data alone.
struct TextScanner {
  Elex_Scanner base;     // first member: the stream is handed out as an Elex_Scanner
  const char *data;      // the text scanned (the caller's or `owned`)
  size_t size;
  size_t pos;
  int32_t line;
  char *owned;           // file contents read into the heap
  char *source;          // "\"name\"" or null for a text
};

const char *SourceOf(const TextScanner *s) { return s->source ? s->source : "the input text"; }

// CR counts as a blank too. In a CR LF pair IsLineEnd rejects the CR, ScannerNext skips it as a
// blank, and the LF then raises the line number once.
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Bytes from 0x80 up count as letters, so that names in UTF-8 pass through whole without being
// decoded.
bool IsNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
// Digits and dots may continue a name but not start it: "band.2" is one name, while ".2" is
// scanned as a number.
bool IsNameChar(unsigned char c) { return IsNameStart(c) || IsDigit(c) || c == '.'; }

// Lines end at LF, at CR, or at CR LF (counted once, at its LF).
bool IsLineEnd(const char *d, size_t p, size_t size) {
  // In "a\r\nb" the CR at index 1 gives false and the LF at index 2 gives true. A CR that is the
  // last byte ends a line by itself.
  return d[p] == '\n' || (d[p] == '\r' && (p + 1 >= size || d[p + 1] != '\n'));
}

// The result is -1 in every case, so that a scan function can report and fail in one return
// statement.
int32_t ScanError(TextScanner *s, Eerr_ErrorReport **err, int32_t code, int32_t line,
                  const char *what) {
  lower::Report(err, kScanner, code, "%s at line %d of %s", what, static_cast<int>(line),
                SourceOf(s));
  return -1;
}

int32_t TooLong(TextScanner *s, Eerr_ErrorReport **err, int32_t line) {
  lower::Report(err, kScanner, 7, "Token longer than %d characters at line %d of %s",
                ELEX_MAX_TOKEN_LENGTH, static_cast<int>(line), SourceOf(s));
  return -1;
}

// A double from the token text [begin, end) (decimal, or hexadecimal digits when hex).
int32_t NumberValue(TextScanner *s, Eerr_ErrorReport **err, const char *begin, const char *end,
                    bool hex, Elex_Token *token) {
  // Sixteen significant hexadecimal digits fill the 64 bits; a seventeenth is reported as out of
  // range. Values above 2^53 may be rounded when they become a double.
  if (hex) {
    uint64_t v = 0;
    const auto r = std::from_chars(begin, end, v, 16);
    if (r.ec != std::errc() || r.ptr != end) return ScanError(s, err, 10, token->line, "Number out of range");
    token->value.number = static_cast<double>(v);
    return 0;
  }
  double v = 0;
  // The conversion does not depend on the locale, so the decimal sign is a point whatever the host
  // program has set. Stopping short of the end counts as a failure, like a value outside the
  // range.
  const auto r = std::from_chars(begin, end, v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != end) return ScanError(s, err, 10, token->line, "Number out of range");
  token->value.number = v;
  return 0;
}

// Takes the longest number that starts at pos and sets the kind by its form: NUMBER for
// hexadecimal digits, FLOAT for a decimal point or exponent, INTEGER otherwise. The value is a
// double in all three cases.
int32_t ScanNumber(TextScanner *s, Eerr_ErrorReport **err, Elex_Token *token) {
  const char *d = s->data;
  size_t p = s->pos;
  const size_t start = p;
  // The prefix needs a hexadecimal digit behind it. "0x1F" is the number 31, while "0xg" gives the
  // integer 0 and then the name "xg".
  if (d[p] == '0' && p + 2 < s->size && (d[p + 1] == 'x' || d[p + 1] == 'X') &&
      IsHexDigit(static_cast<unsigned char>(d[p + 2]))) {
    p += 2;
    while (p < s->size && IsHexDigit(static_cast<unsigned char>(d[p]))) ++p;
    if (p - start > ELEX_MAX_TOKEN_LENGTH) return TooLong(s, err, token->line);
    token->kind = ELEX_TOKEN_NUMBER;
    s->pos = p;
    return NumberValue(s, err, d + start + 2, d + p, true, token);
  }
  bool isFloat = false;
  while (p < s->size && IsDigit(static_cast<unsigned char>(d[p]))) ++p;
  // One point is taken, with or without digits after it: "7." is a float, and "1.2.3" is scanned
  // as 1.2 followed by .3.
  if (p < s->size && d[p] == '.') {
    isFloat = true;
    ++p;
    while (p < s->size && IsDigit(static_cast<unsigned char>(d[p]))) ++p;
  }
  if (p < s->size && (d[p] == 'e' || d[p] == 'E')) {
    // The exponent is tried with a second index, and p moves only when a digit follows. "12e+5" is
    // one float, while "12e" gives the integer 12 and then the name "e".
    size_t q = p + 1;
    if (q < s->size && (d[q] == '+' || d[q] == '-')) ++q;
    if (q < s->size && IsDigit(static_cast<unsigned char>(d[q]))) {
      isFloat = true;
      p = q;
      while (p < s->size && IsDigit(static_cast<unsigned char>(d[p]))) ++p;
    }
  }
  if (p - start > ELEX_MAX_TOKEN_LENGTH) return TooLong(s, err, token->line);
  token->kind = isFloat ? ELEX_TOKEN_FLOAT : ELEX_TOKEN_INTEGER;
  s->pos = p;
  return NumberValue(s, err, d + start, d + p, false, token);
}

// A string in double quotes. The only escapes are \" and \\; any other backslash stands for
// itself, so that file names with backslashes need no doubling. Strings may span lines.
int32_t ScanString(TextScanner *s, Eerr_ErrorReport **err, Elex_Token *token) {
  const char *d = s->data;
  size_t p = s->pos + 1;
  size_t length = 0;
  int32_t lines = 0;
  // The first pass finds the closing quote, measures the text and counts its lines without
  // changing the scanner. The second pass copies into a block of the measured size.
  for (;;) {
    if (p >= s->size) return ScanError(s, err, 6, token->line, "Unterminated string starting");
    const char c = d[p];
    if (c == '"') break;
    if (c == '\0') return ScanError(s, err, 8, token->line + lines, "NUL byte in a string");
    if (IsLineEnd(d, p, s->size)) ++lines;
    // An escape is two bytes in the input but one in the result, and length counts the result. For
    // a\"b four bytes are passed and length grows by 3.
    if (c == '\\' && p + 1 < s->size && (d[p + 1] == '"' || d[p + 1] == '\\')) ++p;
    ++p;
    if (++length > ELEX_MAX_TOKEN_LENGTH) return TooLong(s, err, token->line);
  }
  auto *text = static_cast<char *>(emsc_HeapMalloc(length + 1));
  if (!text) return ScanError(s, err, 11, token->line, "Out of memory for a string");
  size_t n = 0;
  // Reading d[q + 1] stays inside the text because q is below p, the place of the closing quote.
  // That quote cannot be taken for an escaped one here, since the first pass would then have
  // skipped it.
  for (size_t q = s->pos + 1; q < p; ++q) {
    if (d[q] == '\\' && (d[q + 1] == '"' || d[q + 1] == '\\')) ++q;
    text[n++] = d[q];
  }
  token->kind = ELEX_TOKEN_STRING;
  token->value.string = text;
  // The scanner moves on by the line ends inside the string, while the token keeps the line on
  // which the string started.
  s->line += lines;
  s->pos = p + 1;
  return 0;
}

// Delivers one token per call and returns 0, or reports an error and returns -1. The text of a
// name or string token is a heap block that passes to the caller, who has to free it.
int32_t ScannerNext(Elex_Scanner *base, Elex_Token *token, Eerr_ErrorReport **err) {
  auto *s = reinterpret_cast<TextScanner *>(base);
  const char *d = s->data;
  std::memset(token, 0, sizeof *token);
  // White space and comments: "#" to the end of the line, "/*" to "*/".
  for (;;) {
    // The position is not moved at the end, so further calls deliver the end token again.
    if (s->pos >= s->size) {
      token->kind = ELEX_TOKEN_END;
      token->line = s->line;
      return 0;
    }
    const unsigned char c = static_cast<unsigned char>(d[s->pos]);
    if (IsLineEnd(d, s->pos, s->size)) {
      ++s->line;
      ++s->pos;
    } else if (IsSpace(c)) {
      ++s->pos;
    } else if (c == '#') {
      // A NUL byte is no text, in a comment as anywhere else.
      while (s->pos < s->size && d[s->pos] != '\n' && d[s->pos] != '\r') {
        if (d[s->pos] == '\0') return ScanError(s, err, 8, s->line, "NUL byte in a comment");
        ++s->pos;
      }
    } else if (c == '/' && s->pos + 1 < s->size && d[s->pos + 1] == '*') {
      const int32_t startLine = s->line;
      size_t p = s->pos + 2;
      int32_t lines = 0;
      while (p + 1 < s->size && !(d[p] == '*' && d[p + 1] == '/')) {
        if (d[p] == '\0') return ScanError(s, err, 8, startLine + lines, "NUL byte in a comment");
        if (IsLineEnd(d, p, s->size)) ++lines;
        ++p;
      }
      // The loop stops at the closing pair or where no room for a pair is left; this test tells
      // the two apart. The error names the line where the comment began, which is easier to find
      // than the end of the input.
      if (p + 1 >= s->size) return ScanError(s, err, 12, startLine, "Unterminated comment starting");
      s->line += lines;
      s->pos = p + 2;
    } else {
      break;
    }
  }
  token->line = s->line;
  const unsigned char c = static_cast<unsigned char>(d[s->pos]);
  // A text given by the caller is measured with strlen and so ends at its first NUL. This case
  // therefore arises with file contents.
  if (c == '\0') return ScanError(s, err, 8, s->line, "NUL byte");
  if (IsNameStart(c)) {
    size_t p = s->pos;
    while (p < s->size && IsNameChar(static_cast<unsigned char>(d[p]))) ++p;
    if (p - s->pos > ELEX_MAX_TOKEN_LENGTH) return TooLong(s, err, s->line);
    char *text = lower::HeapCopy(d + s->pos, p - s->pos);
    if (!text) return ScanError(s, err, 11, s->line, "Out of memory for a name");
    token->kind = ELEX_TOKEN_NAME;
    token->value.string = text;
    s->pos = p;
    return 0;
  }
  // A point counts as the start of a number only with a digit behind it; a lone one falls through
  // and becomes a character token.
  if (IsDigit(c) || (c == '.' && s->pos + 1 < s->size && IsDigit(static_cast<unsigned char>(d[s->pos + 1]))))
    return ScanNumber(s, err, token);
  if (c == '"') return ScanString(s, err, token);
  // Bytes from 0x80 up have been taken as names before this, so what gets past the test is
  // printable ASCII, delivered as a character token.
  if (c < 0x20 || c == 0x7f) {
    lower::Report(err, kScanner, 9, "Invalid character 0x%02x at line %d of %s", c,
                  static_cast<int>(s->line), SourceOf(s));
    return -1;
  }
  token->kind = ELEX_TOKEN_CHARACTER;
  token->character = c;
  ++s->pos;
  return 0;
}

// Also serves ScannerOpen when reading the file fails, so it has to cope with a scanner that has
// no contents yet.
void ScannerClose(Elex_Scanner *base) {
  if (!base) return;
  auto *s = reinterpret_cast<TextScanner *>(base);
  emsc_HeapFree(s->owned);
  emsc_HeapFree(s->source);
  emsc_HeapFree(s);
}

// Opens the named source file, found through the search list when there is one. What is not a
// regular file is refused at once: the opening of a pipe would wait for a writer.
std::FILE *OpenSourceFile(const char *fileName, void *searchList, Eerr_ErrorReport **err) {
  const char *path = fileName;
  // Declared outside the block because path points into it until the file has been opened.
  lower::HeapPtr<char> found;
  if (searchList) {
    lower::CalleeReport inner;
    found.reset(efio_Which(static_cast<const Efio_SearchList *>(searchList), fileName, &inner));
    if (!found) {
      lower::ReportChained(err, inner, kScanner, 3, "Unable to open file \"%s\"", fileName);
      return nullptr;
    }
    path = found.get();
  }
  // Tells a refused kind of file from a failed opening. In the first case errno would not describe
  // the reason, so the message has its own text.
  bool other = false;
  std::FILE *file = lower::OpenRegularStream(path, &other);
  if (!file)
    lower::Report(err, kScanner, 3, "Unable to open file \"%s\": %s", fileName,
                  other ? "not a regular file" : std::strerror(errno));
  return file;
}

// The whole file in a heap buffer (one spare byte, zero).
bool ReadWholeFile(std::FILE *file, const char *fileName, char **data, size_t *size,
                   Eerr_ErrorReport **err) {
  size_t capacity = 4096, used = 0;
  char *buffer = static_cast<char *>(emsc_HeapMalloc(capacity));
  for (;;) {
    if (!buffer) {
      lower::Report(err, kScanner, 4, "Out of memory reading file \"%s\"", fileName);
      return false;
    }
    // One byte of the buffer is held back from the read, so at most capacity - 1 bytes are ever
    // used.
    used += std::fread(buffer + used, 1, capacity - 1 - used, file);
    if (std::ferror(file)) {
      emsc_HeapFree(buffer);
      lower::Report(err, kScanner, 5, "Error reading file \"%s\"", fileName);
      return false;
    }
    // A read that leaves room has reached the end of the file. With 10000 bytes the total goes
    // 4095, 8191, 10000 while the capacity goes 4096, 8192, 16384. A file of exactly 4095 bytes
    // takes one more round, which reads nothing.
    if (used < capacity - 1) break;
    char *bigger = static_cast<char *>(emsc_HeapRealloc(buffer, capacity * 2));
    // A failed reallocation leaves the old block in place, so it is freed here. The null then
    // carried into buffer makes the next round report the lack of memory.
    if (!bigger) emsc_HeapFree(buffer);
    buffer = bigger;
    capacity *= 2;
  }
  *data = buffer;
  *size = used;
  return true;
}

// A text takes precedence over a file; the file name then serves for messages alone and nothing is
// opened. The text is not copied, so it must stay valid until the scanner is closed.
Elex_Scanner *ScannerOpen(const char *text, const char *fileName, void *searchList,
                          int32_t /*flags*/, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!text && !fileName) {
    lower::Report(err, kScanner, 1, "Neither an input text nor a file name given");
    return nullptr;
  }
  const std::string label = fileName ? lower::Format("\"%s\"", fileName) : std::string(); // before s: may throw
  auto *s = static_cast<TextScanner *>(emsc_HeapMalloc(sizeof(TextScanner)));
  if (s && fileName) {
    s->source = lower::HeapCopy(label.data(), label.size());
    // The test that follows relies on s being null after this call, so that both failed
    // allocations end in the same report.
    if (!s->source) emsc_HeapFreeEx(&s);
  }
  if (!s) {
    lower::Report(err, kScanner, 2, "Out of memory opening the scanner");
    return nullptr;
  }
  s->base.next = ScannerNext;
  s->base.close = ScannerClose;
  s->line = 1;
  if (text) {
    s->data = text;
    s->size = std::strlen(text);
    return &s->base;
  }
  std::FILE *file = OpenSourceFile(fileName, searchList, err);
  // The short circuit skips reading when the opening failed. Both functions have then reported the
  // reason already, so the failure path below just releases the scanner.
  const bool read = file && ReadWholeFile(file, fileName, &s->owned, &s->size, err);
  if (file) std::fclose(file);
  if (!read) {
    ScannerClose(&s->base);
    return nullptr;
  }
  s->data = s->owned;
  return &s->base;
}

// ---------------------------------------------------------------------------------------------
// Tables

constexpr const char *kParse = "elex_Parse";
constexpr int32_t kDefaultInitialDepth = 200;
constexpr int32_t kDefaultMaximumDepth = 1000;
// Larger than a state number plus one can get, yet positive like a shift. Code that looks for
// shifts must therefore test for it first or exclude it.
constexpr int32_t kAccept = INT32_MAX;

// Fixed terminals; characters and keyword tokens follow.
enum : int { kEnd, kError, kIllegal, kName, kString, kInteger, kNumber, kFloat, kFixedTerminals };
// The order must match the enumeration above: TableBuilder adds these names first, so that the
// index of a name is its terminal number.
const char *const kFixedNames[] = {"$end", "error", "$illegal", "NAME", "STRING", "INTEGER", "NUMBER", "FLOAT"};

// Filled once by TableBuilder and then shared between parses as a constant object, so it needs no
// lock while parsing.
struct Tables {
  // What the tables were built from, to tell a changed grammar at the same address.
  std::vector<std::string> ruleTexts;
  std::vector<std::pair<std::string, std::string>> keywordTexts;

  std::vector<std::string> names; // terminals [0, terminals), then nonterminals
  int terminals = 0;
  // By byte value. A byte that the grammar does not use as a literal maps to kIllegal, which no
  // rule may contain, so that it ends as a syntax error.
  int charTerminal[256] = {};
  std::unordered_map<std::string, int> keywordTerminal; // lower-case lexeme -> terminal
  std::unordered_map<int, std::string> terminalLexeme;  // for messages
  std::vector<int> lhs;                                 // by rule number (0 = the augmented rule)
  std::vector<std::vector<int>> rhs;
  int states = 0;
  // Rule 0 is accepted and not reduced, so a reduction -r cannot be confused with the 0 that
  // stands for an error.
  std::vector<int32_t> action;        // states x terminals: 0 error, s + 1 shift, -r reduce, kAccept
  std::vector<int32_t> gotoState;     // states x nonterminals
  std::vector<int32_t> defaultReduce; // rule reduced without looking ahead, or 0
  // By nonterminal: the most symbols that stand before it in a right side. The action of an empty
  // rule (a mid-rule action) may take over that many values below it.
  std::vector<int32_t> reach;
  int shiftReduceConflicts = 0;

  int NonterminalCount() const { return static_cast<int>(names.size()) - terminals; }
};

// Compares the texts and not the pointers. A grammar changed in place, or another one built at a
// freed address, is thus told apart from the one the tables belong to.
bool SameSource(const Tables &t, const Elex_Grammar *g) {
  if (t.ruleTexts.size() != static_cast<size_t>(g->ruleCount) ||
      t.keywordTexts.size() != static_cast<size_t>(g->keywordCount))
    return false;
  for (int32_t i = 0; i < g->ruleCount; ++i)
    if (!g->rules[i] || t.ruleTexts[static_cast<size_t>(i)] != g->rules[i]) return false;
  for (int32_t i = 0; i < g->keywordCount; ++i) {
    const Elex_Keyword &k = g->keywords[i];
    if (!k.lexeme || !k.token || t.keywordTexts[static_cast<size_t>(i)].first != k.lexeme ||
        t.keywordTexts[static_cast<size_t>(i)].second != k.token)
      return false;
  }
  return true;
}

// Changes the ASCII letters alone and ignores the locale. Both the keyword table and the names
// looked up in it pass through here, which makes keywords independent of case.
std::string Lower(const char *text) {
  std::string s(text);
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Matches one byte between single quotes, as in '+'. A quoted blank cannot occur, because
// SplitBlanks would have cut it into two words.
bool IsCharLiteral(const std::string &s) { return s.size() == 3 && s[0] == '\'' && s[2] == '\''; }

// Runs of blanks count as one separator and yield no empty words: " expr '+' term" gives three
// words. A text of blanks gives none, which is how an empty rule is written.
std::vector<std::string> SplitBlanks(const std::string &text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) words.push_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

using Bits = std::vector<uint64_t>;
// Adds the bits of one set to another and tells whether that added something new. The loops that
// compute sets use this to stop once a whole round changes nothing. Both sets must have the same
// number of words.
bool Merge(Bits &into, const Bits &from) {
  bool changed = false;
  for (size_t i = 0; i < into.size(); ++i) {
    const uint64_t v = into[i] | from[i];
    if (v != into[i]) {
      into[i] = v;
      changed = true;
    }
  }
  return changed;
}
// Bit 70 is bit 6 of word 1. The index must be a terminal number, since the sets have room for the
// terminals alone.
bool Test(const Bits &b, int i) { return (b[static_cast<size_t>(i) / 64] >> (i % 64)) & 1u; }
void Set(Bits &b, int i) { b[static_cast<size_t>(i) / 64] |= uint64_t{1} << (i % 64); }

// Works for one grammar and one fresh Tables object: the steps append to vectors and do not clear
// them, so Build must run once.
class TableBuilder {
public:
  TableBuilder(const Elex_Grammar *g, Tables &t) : g_(g), t_(t) {}

  // Fills the tables; false with a message on a bad grammar.
  bool Build(std::string &message) {
    // The order matters: the automaton needs the numbered rules, the lookaheads need its states
    // and transitions, and the actions need both. The first failure stops the chain.
    return Symbols(message) && Automaton() && Lookaheads() && Actions(message);
  }

private:
  const Elex_Grammar *g_;
  Tables &t_;
  std::map<std::string, int> terminalByName_;
  std::vector<std::vector<int>> rulesOf_; // nonterminal index -> rules
  std::vector<bool> nullable_;
  std::vector<Bits> first_; // by nonterminal index
  size_t words_ = 0;        // words of a terminal bit set

  struct Item {
    int rule, dot;
    // Sorts by rule, then by dot. Kernels kept in this order can be compared as whole vectors and
    // searched by KernelIndex.
    bool operator<(const Item &o) const { return rule != o.rule ? rule < o.rule : dot < o.dot; }
    bool operator==(const Item &o) const { return rule == o.rule && dot == o.dot; }
  };
  std::vector<std::vector<Item>> kernels_;
  std::vector<std::vector<Bits>> kernelLookahead_;
  std::vector<std::map<int, int>> transitions_; // state -> symbol -> state
  std::vector<std::vector<Bits>> reduceLookahead_; // state -> completed item lookaheads
  std::vector<std::vector<int>> reduceRule_;

  bool IsTerminal(int symbol) const { return symbol < t_.terminals; }
  int Nt(int symbol) const { return symbol - t_.terminals; }

  // Returns the existing number for a name seen before. New numbers come from the size of names,
  // so this must not be called once nonterminals have been appended.
  int AddTerminal(const std::string &name) {
    auto it = terminalByName_.find(name);
    if (it != terminalByName_.end()) return it->second;
    const int id = static_cast<int>(t_.names.size());
    t_.names.push_back(name);
    terminalByName_[name] = id;
    return id;
  }

  bool Symbols(std::string &message) {
    const std::string grammar = g_->name ? g_->name : "(unnamed)";
    for (int i = 0; i < kFixedTerminals; ++i) AddTerminal(kFixedNames[i]);
    // The left sides first: every name that has a rule is a nonterminal.
    std::vector<std::string> lefts;
    std::vector<std::vector<std::string>> rights;
    for (int32_t r = 0; r < g_->ruleCount; ++r) {
      const std::string text = g_->rules[r];
      // The rule is cut at its first colon, so a ':' literal on the right side does no harm. In
      // "list: list ',' item" the left side is "list" and the right side has three words.
      const size_t colon = text.find(':');
      const std::vector<std::string> left =
          colon == std::string::npos ? std::vector<std::string>{} : SplitBlanks(text.substr(0, colon));
      if (left.size() != 1 || IsCharLiteral(left[0])) {
        message = lower::Format("Grammar %s: rule %d \"%s\" has no left side", grammar.c_str(), r + 1,
                                text.c_str());
        return false;
      }
      lefts.push_back(left[0]);
      rights.push_back(SplitBlanks(text.substr(colon + 1)));
    }
    // Terminals: characters of the rules and of the keyword table, keyword tokens.
    for (const auto &right : rights)
      for (const auto &w : right)
        if (IsCharLiteral(w)) AddTerminal(w);
    for (int32_t k = 0; k < g_->keywordCount; ++k) {
      const std::string token = g_->keywords[k].token;
      const bool fixed = terminalByName_.count(token) && terminalByName_[token] < kFixedTerminals;
      // A keyword token must not be empty, take the name of a fixed terminal, have a rule of its
      // own or contain a blank, since it could then not be told from another symbol or not be
      // written in a rule.
      if (token.empty() || fixed || std::find(lefts.begin(), lefts.end(), token) != lefts.end() ||
          token.find_first_of(" \t\n") != std::string::npos) {
        message = lower::Format("Grammar %s: keyword \"%s\" has the invalid token \"%s\"", grammar.c_str(),
                                g_->keywords[k].lexeme, token.c_str());
        return false;
      }
      // Several lexemes may share one token, and a token may be a literal such as '+', in which
      // case the keyword and the character are the same terminal.
      const int id = AddTerminal(token);
      // Lexemes that differ in case alone fall on the same key, and the last of them decides the
      // token.
      t_.keywordTerminal[Lower(g_->keywords[k].lexeme)] = id;
      t_.terminalLexeme.emplace(id, g_->keywords[k].lexeme);
    }
    for (int i = 0; i < kFixedTerminals; ++i) {
      if (std::find(lefts.begin(), lefts.end(), kFixedNames[i]) != lefts.end()) {
        message = lower::Format("Grammar %s: the token %s has a rule", grammar.c_str(), kFixedNames[i]);
        return false;
      }
    }
    // From here on the terminal count is fixed: a symbol below it is a terminal, and what is
    // appended to names afterwards is a nonterminal.
    t_.terminals = static_cast<int>(t_.names.size());
    for (int c = 0; c < 256; ++c) t_.charTerminal[c] = kIllegal;
    for (int id = kFixedTerminals; id < t_.terminals; ++id)
      if (IsCharLiteral(t_.names[static_cast<size_t>(id)]))
        t_.charTerminal[static_cast<unsigned char>(t_.names[static_cast<size_t>(id)][1])] = id;
    // Nonterminals: $accept, then the left sides in order of appearance.
    std::map<std::string, int> nonterminal;
    t_.names.push_back("$accept");
    for (const auto &l : lefts)
      if (!nonterminal.count(l)) {
        nonterminal[l] = static_cast<int>(t_.names.size());
        t_.names.push_back(l);
      }
    rulesOf_.assign(static_cast<size_t>(t_.NonterminalCount()), {});
    // Rule 0: $accept: start $end.
    t_.lhs.push_back(t_.terminals);
    // The left side of the first rule is the start symbol. Writing $end into the rule also
    // supplies the first lookahead, from which Lookaheads spreads the others.
    t_.rhs.push_back({nonterminal[lefts[0]], kEnd});
    rulesOf_[0].push_back(0);
    for (size_t r = 0; r < lefts.size(); ++r) {
      std::vector<int> symbols;
      for (const auto &w : rights[r]) {
        if (terminalByName_.count(w)) {
          // Of the fixed terminals these two are barred from rules; error may be used and marks
          // the places where the parser can resume.
          if (terminalByName_[w] == kEnd || terminalByName_[w] == kIllegal) {
            message = lower::Format("Grammar %s: rule %d uses %s", grammar.c_str(), static_cast<int>(r + 1),
                                    w.c_str());
            return false;
          }
          symbols.push_back(terminalByName_[w]);
        } else if (nonterminal.count(w)) {
          symbols.push_back(nonterminal[w]);
        } else {
          message = lower::Format("Grammar %s: symbol %s of rule %d has no rule", grammar.c_str(), w.c_str(),
                                  static_cast<int>(r + 1));
          return false;
        }
      }
      const int left = nonterminal[lefts[r]];
      // Since rule 0 is already stored, the rule at index r of the grammar becomes number r + 1.
      // The action function receives this number.
      t_.lhs.push_back(left);
      t_.rhs.push_back(std::move(symbols));
      rulesOf_[static_cast<size_t>(Nt(left))].push_back(static_cast<int>(r + 1));
    }
    t_.reach.assign(static_cast<size_t>(t_.NonterminalCount()), 0);
    for (const auto &right : t_.rhs)
      for (size_t i = 0; i < right.size(); ++i)
        if (!IsTerminal(right[i])) {
          // For the rule "s: A B mid C" the symbol mid stands at index 2, so its reach is at least
          // 2. The largest index over all rules counts.
          int32_t &r = t_.reach[static_cast<size_t>(Nt(right[i]))];
          r = std::max(r, static_cast<int32_t>(i));
        }
    // Rounded up to whole words: 64 terminals need one word and 65 need two.
    words_ = (static_cast<size_t>(t_.terminals) + 63) / 64;
    // Nullable nonterminals and FIRST sets.
    const size_t nts = static_cast<size_t>(t_.NonterminalCount());
    nullable_.assign(nts, false);
    first_.assign(nts, Bits(words_, 0));
    // Both properties depend on each other through recursive rules, so the pass over the rules is
    // repeated until nothing changes. The sets only grow, which is why it ends.
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t r = 0; r < t_.lhs.size(); ++r) {
        const size_t a = static_cast<size_t>(Nt(t_.lhs[r]));
        // Stays true when the whole right side can vanish, and at once for an empty rule. The left
        // side is then nullable itself.
        bool all = true;
        for (int sym : t_.rhs[r]) {
          if (IsTerminal(sym)) {
            if (!Test(first_[a], sym)) {
              Set(first_[a], sym);
              changed = true;
            }
            all = false;
            break;
          }
          changed |= Merge(first_[a], first_[static_cast<size_t>(Nt(sym))]);
          if (!nullable_[static_cast<size_t>(Nt(sym))]) {
            all = false;
            break;
          }
        }
        if (all && !nullable_[a]) {
          nullable_[a] = true;
          changed = true;
        }
      }
    }
    return true;
  }

  // FIRST of rhs[rule][from...] into bits; true when that tail can be empty.
  bool FirstOfTail(int rule, int from, Bits &bits) const {
    // Adds to the bits and does not clear them. When the tail can vanish, the caller has to add
    // the lookaheads of the item as well, because they can then follow directly.
    const auto &r = t_.rhs[static_cast<size_t>(rule)];
    for (size_t i = static_cast<size_t>(from); i < r.size(); ++i) {
      if (IsTerminal(r[i])) {
        Set(bits, r[i]);
        return false;
      }
      Merge(bits, first_[static_cast<size_t>(Nt(r[i]))]);
      if (!nullable_[static_cast<size_t>(Nt(r[i]))]) return false;
    }
    return true;
  }

  int SymbolAfterDot(const Item &it) const {
    const auto &r = t_.rhs[static_cast<size_t>(it.rule)];
    // The value -1 marks a completed item and is below the symbol numbers, which start at 0.
    // Callers test for it before they ask IsTerminal, which would accept it.
    return static_cast<size_t>(it.dot) < r.size() ? r[static_cast<size_t>(it.dot)] : -1;
  }

  // The nonterminals whose rules enter the closure of a kernel.
  std::vector<int> ClosureNonterminals(const std::vector<Item> &kernel) const {
    std::vector<bool> seen(static_cast<size_t>(t_.NonterminalCount()), false);
    std::vector<int> order;
    auto visit = [&](int sym) {
      if (sym >= 0 && !IsTerminal(sym) && !seen[static_cast<size_t>(Nt(sym))]) {
        seen[static_cast<size_t>(Nt(sym))] = true;
        order.push_back(sym);
      }
    };
    for (const Item &it : kernel) visit(SymbolAfterDot(it));
    // The list grows while it is walked, so it is indexed and not iterated: an iterator would
    // become invalid when visit appends. The seen flags keep recursive rules from looping for
    // ever.
    for (size_t i = 0; i < order.size(); ++i)
      for (int r : rulesOf_[static_cast<size_t>(Nt(order[i]))]) visit(SymbolAfterDot({r, 0}));
    return order;
  }

  bool Automaton() {
    std::map<std::vector<Item>, int> index;
    kernels_.push_back({{0, 0}});
    index[kernels_[0]] = 0;
    // New kernels are appended inside the loop, which ends when a pass finds no unknown one.
    // Appending can move the vector, so the items of the state are copied first.
    for (size_t s = 0; s < kernels_.size(); ++s) {
      std::vector<Item> items = kernels_[s];
      for (int nt : ClosureNonterminals(kernels_[s]))
        for (int r : rulesOf_[static_cast<size_t>(Nt(nt))]) items.push_back({r, 0});
      // An ordered map visits the symbols by number, so the same grammar gives the same state
      // numbers on each build.
      std::map<int, std::vector<Item>> next;
      for (const Item &it : items) {
        const int sym = SymbolAfterDot(it);
        // Nothing is shifted over $end. The item of rule 0 thus stays before it, and Actions turns
        // that item into the accept entry.
        if (sym >= 0 && sym != kEnd) next[sym].push_back({it.rule, it.dot + 1});
      }
      std::map<int, int> out;
      for (auto &[sym, kernel] : next) {
        // Sorting gives a kernel one form, whatever order its items were found in. Without it the
        // lookup in index would miss equal states and create them again.
        std::sort(kernel.begin(), kernel.end());
        kernel.erase(std::unique(kernel.begin(), kernel.end()), kernel.end());
        auto found = index.find(kernel);
        int target;
        if (found == index.end()) {
          target = static_cast<int>(kernels_.size());
          index[kernel] = target;
          kernels_.push_back(kernel);
        } else {
          target = found->second;
        }
        out[sym] = target;
      }
      // Appended once per pass, so that index s of transitions_ belongs to the kernel at index s.
      transitions_.push_back(std::move(out));
    }
    t_.states = static_cast<int>(kernels_.size());
    return true;
  }

  // Lookaheads of the closure of state s, given its kernel lookaheads: per closure nonterminal.
  std::map<int, Bits> ClosureLookaheads(size_t s, const std::vector<int> &closure) const {
    // The closure is kept by nonterminal, because its rules share the same lookaheads. The rounds
    // repeat until stable, since a nonterminal may pass its set on to others or back to itself.
    std::map<int, Bits> la;
    for (int nt : closure) la[nt] = Bits(words_, 0);
    for (bool changed = true; changed;) {
      changed = false;
      const auto &kernel = kernels_[s];
      for (size_t i = 0; i < kernel.size(); ++i) {
        const int sym = SymbolAfterDot(kernel[i]);
        if (sym < 0 || IsTerminal(sym)) continue;
        Bits bits(words_, 0);
        // What can follow the symbol after the dot is the start of the rest of the rule. For "s: A
        // . b C" the nonterminal b gets C, and gets the lookaheads of the item too if the rest can
        // be empty.
        if (FirstOfTail(kernel[i].rule, kernel[i].dot + 1, bits)) Merge(bits, kernelLookahead_[s][i]);
        changed |= Merge(la[sym], bits);
      }
      for (int nt : closure)
        for (int r : rulesOf_[static_cast<size_t>(Nt(nt))]) {
          const int sym = SymbolAfterDot({r, 0});
          if (sym < 0 || IsTerminal(sym)) continue;
          Bits bits(words_, 0);
          if (FirstOfTail(r, 1, bits)) Merge(bits, la[nt]);
          changed |= Merge(la[sym], bits);
        }
    }
    return la;
  }

  // The item must be present in the kernel: the binary search returns the place where it would
  // stand and does not check that it is there.
  size_t KernelIndex(size_t state, const Item &it) const {
    const auto &k = kernels_[state];
    return static_cast<size_t>(std::lower_bound(k.begin(), k.end(), it) - k.begin());
  }

  bool Lookaheads() {
    kernelLookahead_.resize(kernels_.size());
    for (size_t s = 0; s < kernels_.size(); ++s) kernelLookahead_[s].assign(kernels_[s].size(), Bits(words_, 0));
    std::vector<std::vector<int>> closures(kernels_.size());
    for (size_t s = 0; s < kernels_.size(); ++s) closures[s] = ClosureNonterminals(kernels_[s]);
    // The sets start empty and travel along the transitions until a full round adds nothing.
    // States may lead back to earlier ones, so a single pass would not be enough.
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t s = 0; s < kernels_.size(); ++s) {
        const auto la = ClosureLookaheads(s, closures[s]);
        auto propagate = [&](const Item &it, const Bits &bits) {
          const int sym = SymbolAfterDot(it);
          // Neither a completed item nor the accepting one has a transition, and the lookup by at
          // would throw for them.
          if (sym < 0 || sym == kEnd) return;
          const size_t target = static_cast<size_t>(transitions_[s].at(sym));
          changed |= Merge(kernelLookahead_[target][KernelIndex(target, {it.rule, it.dot + 1})], bits);
        };
        for (size_t i = 0; i < kernels_[s].size(); ++i) propagate(kernels_[s][i], kernelLookahead_[s][i]);
        for (int nt : closures[s])
          for (int r : rulesOf_[static_cast<size_t>(Nt(nt))]) propagate({r, 0}, la.at(nt));
      }
    }
    // Completed items and their lookaheads.
    reduceLookahead_.resize(kernels_.size());
    reduceRule_.resize(kernels_.size());
    for (size_t s = 0; s < kernels_.size(); ++s) {
      // Two sorts of item are ready to reduce: a kernel item with the dot at its end, and a
      // closure item of an empty rule, which is complete from the start and does not appear in a
      // kernel.
      for (size_t i = 0; i < kernels_[s].size(); ++i)
        if (SymbolAfterDot(kernels_[s][i]) < 0) {
          reduceRule_[s].push_back(kernels_[s][i].rule);
          reduceLookahead_[s].push_back(kernelLookahead_[s][i]);
        }
      // Computed once more, because the sets have to come from the settled kernel lookaheads.
      const auto la = ClosureLookaheads(s, closures[s]);
      for (int nt : closures[s])
        for (int r : rulesOf_[static_cast<size_t>(Nt(nt))])
          if (t_.rhs[static_cast<size_t>(r)].empty()) {
            reduceRule_[s].push_back(r);
            reduceLookahead_[s].push_back(la.at(nt));
          }
    }
    return true;
  }

  bool Actions(std::string &message) {
    const size_t nt = static_cast<size_t>(t_.terminals);
    const size_t nn = static_cast<size_t>(t_.NonterminalCount());
    t_.action.assign(static_cast<size_t>(t_.states) * nt, 0);
    t_.gotoState.assign(static_cast<size_t>(t_.states) * nn, -1);
    t_.defaultReduce.assign(static_cast<size_t>(t_.states), 0);
    for (size_t s = 0; s < static_cast<size_t>(t_.states); ++s) {
      int32_t *row = &t_.action[s * nt];
      bool shifts = false;
      for (const auto &[sym, target] : transitions_[s]) {
        if (IsTerminal(sym)) {
          // Stored as the state plus one, so that a shift is positive whatever the state number
          // is.
          row[sym] = target + 1;
          shifts = true;
        } else {
          t_.gotoState[s * nn + static_cast<size_t>(Nt(sym))] = target;
        }
      }
      for (const Item &it : kernels_[s])
        if (it.rule == 0 && it.dot == 1) {
          // The start symbol is complete and $end follows. Setting shifts keeps this state from
          // reducing by default, which would hide the accept entry.
          row[kEnd] = kAccept;
          shifts = true;
        }
      // Reductions; rules in number order so that a conflict names the lower rule first.
      std::vector<size_t> order(reduceRule_[s].size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      // The indices are sorted and not the rules, because reduceRule_ and reduceLookahead_ run in
      // parallel.
      std::sort(order.begin(), order.end(),
                [&](size_t a, size_t b) { return reduceRule_[s][a] < reduceRule_[s][b]; });
      for (size_t i : order) {
        const int rule = reduceRule_[s][i];
        for (int term = 0; term < t_.terminals; ++term) {
          if (!Test(reduceLookahead_[s][i], term)) continue;
          int32_t &cell = row[term];
          // The cell shows what came before. Rule 3 fills an empty cell with -3; if rule 5 then
          // claims the same terminal the grammar is refused. A shift or accept entry stays, and
          // the conflict is just counted.
          if (cell == 0) {
            cell = -rule;
          } else if (cell > 0) {
            ++t_.shiftReduceConflicts; // the shift wins
          } else if (cell != -rule) {
            message = lower::Format("Grammar %s: rules %d and %d conflict on %s (reduce/reduce)",
                                    g_->name ? g_->name : "(unnamed)", -cell, rule,
                                    t_.names[static_cast<size_t>(term)].c_str());
            return false;
          }
        }
      }
      // A state whose only move is one reduction reduces without reading a token.
      if (!shifts && reduceRule_[s].size() == 1) t_.defaultReduce[s] = reduceRule_[s][0];
    }
    return true;
  }
};

// Guards the cache and stays locked while tables are built, so two threads that start with the
// same grammar build it once. Another grammar has to wait meanwhile.
std::mutex cacheMutex;
// Keyed by the address of the grammar, which is why SameSource has to confirm a hit. Created by
// the first call of TablesOf that gets past the checks.
std::map<const Elex_Grammar *, std::shared_ptr<const Tables>> *cache = nullptr;

// The tables of the grammar, built on first use.
std::shared_ptr<const Tables> TablesOf(const Elex_Grammar *g, Eerr_ErrorReport **err) {
  const std::string name = g->name ? g->name : "(unnamed)";
  // These checks come before the lock and the comparison, since SameSource and TableBuilder index
  // the arrays and build strings from their entries.
  if (g->ruleCount < 1 || !g->rules || (g->keywordCount > 0 && !g->keywords) || g->keywordCount < 0) {
    lower::Report(err, kParse, 2, "Grammar %s has no rules or an invalid keyword table", name.c_str());
    return nullptr;
  }
  for (int32_t i = 0; i < g->ruleCount; ++i)
    if (!g->rules[i]) {
      lower::Report(err, kParse, 2, "Grammar %s: rule %d is missing", name.c_str(), static_cast<int>(i + 1));
      return nullptr;
    }
  for (int32_t i = 0; i < g->keywordCount; ++i)
    if (!g->keywords[i].lexeme || !g->keywords[i].token) {
      lower::Report(err, kParse, 2, "Grammar %s: keyword %d is incomplete", name.c_str(), static_cast<int>(i + 1));
      return nullptr;
    }
  std::lock_guard<std::mutex> lock(cacheMutex);
  try {
    if (!cache) cache = new std::map<const Elex_Grammar *, std::shared_ptr<const Tables>>;
    auto found = cache->find(g);
    // The shared pointer keeps the tables alive for a running parse, even if another call replaces
    // the entry in the meantime.
    if (found != cache->end() && SameSource(*found->second, g)) return found->second;
    auto tables = std::make_shared<Tables>();
    for (int32_t i = 0; i < g->ruleCount; ++i) tables->ruleTexts.emplace_back(g->rules[i]);
    for (int32_t i = 0; i < g->keywordCount; ++i)
      tables->keywordTexts.emplace_back(g->keywords[i].lexeme, g->keywords[i].token);
    std::string message;
    // A grammar that fails is not stored, so the next parse builds it again and reports the same
    // message.
    if (!TableBuilder(g, *tables).Build(message)) {
      lower::Report(err, kParse, 2, "%s", message.c_str());
      return nullptr;
    }
    if (tables->shiftReduceConflicts)
      eerr_MessageLog(EERR_VERBOSE, "elex: grammar %s has %d shift/reduce conflicts, resolved by shifting",
                      name.c_str(), tables->shiftReduceConflicts);
    (*cache)[g] = tables;
    return tables;
  } catch (const std::bad_alloc &) {
    lower::Report(err, kParse, 2, "Out of memory building the tables of grammar %s", name.c_str());
    return nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// Driver

class Parser {
public:
  Parser(const Elex_Grammar *g, const Tables &t, Elex_Scanner *scanner, void *local, const char *fileName,
         Eerr_ErrorReport **pending)
      : g_(g), t_(t), scanner_(scanner), local_(local), pending_(pending) {
    source_ = fileName ? lower::Format("\"%s\"", fileName) : std::string("the input text");
    // A depth that is not positive selects the default. The initial depth is then cut to the
    // maximum, so the first allocation cannot exceed the limit checked in Push.
    initialDepth_ = g->initialDepth > 0 ? g->initialDepth : kDefaultInitialDepth;
    maximumDepth_ = g->maximumDepth > 0 ? g->maximumDepth : kDefaultMaximumDepth;
    if (initialDepth_ > maximumDepth_) initialDepth_ = maximumDepth_;
  }
  // Ends a parse from whatever point it stopped at: strings still owned by the stack or the
  // lookahead are freed here. The scanner and the local data are not touched, as elex_Parse
  // releases them.
  ~Parser() {
    while (size_ > 0) Pop();
    DropLookahead();
    emsc_HeapFree(states_);
    emsc_HeapFree(values_);
    emsc_HeapFree(owned_);
  }
  Parser(const Parser &) = delete;
  Parser &operator=(const Parser &) = delete;

  // The parse result; *failed tells a failure from a null result.
  void *Run(bool *failed) {
    *failed = true;
    // The bottom entry holds the start state and no value. Recover and Reduce leave it in place,
    // so the top of the stack can be read without a test for empty.
    if (!Push(0, Elex_Value{}, false)) return nullptr;
    // The number of tokens still to be shifted before a new error is reported: 3 after a recovery,
    // one less per shifted token, 0 in normal running.
    int errorStatus = 0;
    for (;;) {
      const int state = states_[size_ - 1];
      // Asked before the lookahead, so that such a state reduces without reading. An action there
      // can run before the scanner is asked for the next token.
      int rule = t_.defaultReduce[static_cast<size_t>(state)];
      if (!rule) {
        if (!haveLookahead_ && !Read()) return nullptr;
        const int32_t act = Action(state, lookahead_);
        if (act == kAccept) {
          *failed = false;
          // The top entry is the start symbol, so its value is the result of the parse, which may
          // be null.
          return values_[size_ - 1].pointer;
        }
        if (act > 0) {
          // Ownership of a string passes to the stack with the push. The flags are cleared after
          // it has succeeded, so that after a failure the destructor still frees the string
          // through the lookahead.
          if (!Push(act - 1, token_.value, ownsString_)) return nullptr;
          haveLookahead_ = false;
          ownsString_ = false;
          if (errorStatus > 0) --errorStatus;
          continue;
        }
        if (act == 0) {
          if (!Recover(errorStatus)) return nullptr;
          // The token stays unless Recover dropped it. If it cannot be shifted after the error
          // token either, the next call finds the status 3 and discards it without a second
          // message.
          errorStatus = 3;
          continue;
        }
        rule = -act;
      }
      void *result = nullptr;
      const int32_t code = Reduce(rule, &result);
      if (code == ELEX_STOP) {
        *failed = false;
        return result;
      }
      // The failure has been reported by the action or by Reduce, so nothing is added here.
      if (code != ELEX_CONTINUE) return nullptr;
    }
  }

private:
  const Elex_Grammar *g_;
  const Tables &t_;
  Elex_Scanner *scanner_;
  void *local_;
  Eerr_ErrorReport **pending_;
  std::string source_;
  int32_t initialDepth_ = 0, maximumDepth_ = 0;

  int32_t *states_ = nullptr;
  Elex_Value *values_ = nullptr;
  // Kept beside the values because a value does not show whether it is a string that has to be
  // freed.
  uint8_t *owned_ = nullptr; // the entry holds a token string not handed to an action
  int32_t size_ = 0, capacity_ = 0;

  bool haveLookahead_ = false;
  int lookahead_ = kEnd;
  Elex_Token token_{};
  bool ownsString_ = false;
  // The spelling of a keyword, kept for messages after its token text has been freed.
  std::string lookaheadText_;

  int32_t Action(int state, int terminal) const {
    return t_.action[static_cast<size_t>(state) * static_cast<size_t>(t_.terminals) + static_cast<size_t>(terminal)];
  }

  bool Push(int state, Elex_Value value, bool owned) {
    if (size_ == capacity_) {
      if (capacity_ >= maximumDepth_) {
        lower::Report(pending_, kParse, 7, "Parser stack overflow (more than %d entries) at line %d of %s",
                      static_cast<int>(maximumDepth_), static_cast<int>(token_.line), source_.c_str());
        return false;
      }
      // The values of a stack past the largest block are refused as memory that runs out; growth
      // stops there (counted in 64 bits: a doubled capacity may pass 32).
      constexpr int64_t kMostEntries = static_cast<int64_t>(lower::kMaxBlockBytes / sizeof(Elex_Value));
      // With the defaults the capacity goes 200, 400, 800, 1000: the last doubling is cut to the
      // maximum. A stack that is full at 1000 is then reported as an overflow above.
      int64_t grown = capacity_ == 0 ? initialDepth_ : std::min(int64_t{capacity_} * 2, int64_t{maximumDepth_});
      // A first allocation is not cut, so an initial depth that is too large is refused below.
      // Later growth is cut, and is refused once the cut leaves nothing to gain.
      if (capacity_ > 0) grown = std::min(grown, kMostEntries);
      if (grown > kMostEntries || grown <= capacity_) {
        lower::Report(pending_, kParse, 8, "Out of memory for the parser stack");
        return false;
      }
      auto *s = static_cast<int32_t *>(emsc_HeapRealloc(states_, sizeof(int32_t) * static_cast<size_t>(grown)));
      // Each new pointer is stored at once, because the old block may have moved. If a later
      // allocation fails, the destructor still frees valid blocks, and the capacity stays at the
      // old value that all three arrays can hold.
      if (s) states_ = s;
      auto *v = s ? static_cast<Elex_Value *>(emsc_HeapRealloc(values_, sizeof(Elex_Value) * static_cast<size_t>(grown)))
                  : nullptr;
      if (v) values_ = v;
      auto *o = v ? static_cast<uint8_t *>(emsc_HeapRealloc(owned_, static_cast<size_t>(grown))) : nullptr;
      if (!o) {
        lower::Report(pending_, kParse, 8, "Out of memory for the parser stack");
        return false;
      }
      owned_ = o;
      capacity_ = static_cast<int32_t>(grown);
    }
    states_[size_] = state;
    values_[size_] = value;
    owned_[size_] = owned ? 1 : 0;
    ++size_;
    return true;
  }

  void Pop() {
    --size_;
    // A string that an action has taken over, or a value an action produced, is not marked as
    // owned and so is left alone.
    if (owned_[size_]) emsc_HeapFree(values_[size_].string);
  }

  void DropLookahead() {
    // The second condition matters after a shift, when the stack owns the string that token_ still
    // points to.
    if (haveLookahead_ && ownsString_) emsc_HeapFree(token_.value.string);
    haveLookahead_ = false;
    ownsString_ = false;
  }

  bool Read() {
    // On failure haveLookahead_ stays false, so whatever the scanner left in the token is neither
    // used nor freed.
    if (scanner_->next(scanner_, &token_, pending_) != 0) {
      lower::Report(pending_, kParse, 6, "Error returned from elex_Scanner");
      return false;
    }
    haveLookahead_ = true;
    ownsString_ = false;
    lookaheadText_.clear();
    switch (token_.kind) {
    case ELEX_TOKEN_END: lookahead_ = kEnd; break;
    case ELEX_TOKEN_NAME: {
      // Set before the lookup, which allocates and may throw; the destructor then frees the name.
      ownsString_ = true;
      const auto kw = t_.keywordTerminal.find(Lower(token_.value.string));
      if (kw != t_.keywordTerminal.end()) {
        // The spelling is copied before the block is freed. The cleared value and flag keep the
        // freed pointer from reaching the stack.
        lookaheadText_ = token_.value.string;
        emsc_HeapFree(token_.value.string);
        token_.value = Elex_Value{};
        ownsString_ = false;
        lookahead_ = kw->second;
      } else {
        lookahead_ = kName;
      }
      break;
    }
    case ELEX_TOKEN_STRING:
      lookahead_ = kString;
      ownsString_ = true;
      break;
    case ELEX_TOKEN_INTEGER: lookahead_ = kInteger; break;
    case ELEX_TOKEN_NUMBER: lookahead_ = kNumber; break;
    case ELEX_TOKEN_FLOAT: lookahead_ = kFloat; break;
    case ELEX_TOKEN_CHARACTER:
      lookahead_ = t_.charTerminal[static_cast<unsigned char>(token_.character)];
      break;
    default:
      lower::Report(pending_, kParse, 6, "The scanner delivered the unknown token class %d", static_cast<int>(token_.kind));
      // The contents of an unknown token cannot be interpreted, so it is withdrawn and does not
      // count as a lookahead.
      haveLookahead_ = false;
      return false;
    }
    return true;
  }

  std::string Describe() const {
    switch (token_.kind) {
    case ELEX_TOKEN_END: return "end of input";
    case ELEX_TOKEN_NAME:
      // A name still owns its text, while Read has freed that of a keyword, so the flag tells
      // which copy to print. At most 40 bytes are shown, which keeps long tokens from flooding the
      // message.
      return ownsString_ ? lower::Format("name %.40s", token_.value.string)
                         : lower::Format("keyword %.40s", lookaheadText_.c_str());
    case ELEX_TOKEN_STRING: return lower::Format("string \"%.40s\"", token_.value.string);
    case ELEX_TOKEN_INTEGER: return lower::Format("integer %.17g", token_.value.number);
    case ELEX_TOKEN_NUMBER: return lower::Format("number %.17g", token_.value.number);
    case ELEX_TOKEN_FLOAT: return lower::Format("number %.17g", token_.value.number);
    default:
      // Printable characters are shown as such and others by their code, as a scanner supplied by
      // the caller may deliver control characters.
      return token_.character > 0x20 && token_.character < 0x7f
                 ? lower::Format("'%c'", static_cast<char>(token_.character))
                 : lower::Format("character 0x%02x", static_cast<unsigned>(token_.character));
    }
  }

  // Error recovery; false when the parse must end.
  bool Recover(int errorStatus) {
    if (errorStatus == 0)
      lower::Report(pending_, kParse, 5, "Syntax error at line %d of %s: unexpected %s", static_cast<int>(token_.line),
                    source_.c_str(), Describe().c_str());
    // The status is still 3, so nothing was shifted since the last recovery and the token is what
    // blocks the parse. It is discarded to move forward; the end of the input cannot be, so the
    // parse fails there.
    if (errorStatus == 3) {
      if (lookahead_ == kEnd) return false;
      DropLookahead();
    }
    for (;;) {
      const int32_t act = Action(states_[size_ - 1], kError);
      // A state qualifies when it can shift the error token; a reduction on that token does not
      // count, and the state is popped.
      if (act > 0 && act != kAccept) return Push(act - 1, Elex_Value{}, false);
      // The start state remains and cannot shift the error token, so the grammar offers no place
      // to resume.
      if (size_ == 1) return false;
      Pop();
    }
  }

  int32_t Reduce(int rule, void **result) {
    const int32_t length = static_cast<int32_t>(t_.rhs[static_cast<size_t>(rule)].size());
    // The default result is the value of the first symbol on the right side, which an action may
    // overwrite. An empty rule starts with a zero value.
    Elex_Value value = length > 0 ? values_[size_ - length] : Elex_Value{};
    int32_t code = ELEX_CONTINUE;
    if (g_->action) {
      // The action takes over the token strings of the right side and, for an empty rule, of
      // the symbols before it in the rules that use it.
      const int32_t left = t_.lhs[static_cast<size_t>(rule)] - t_.terminals;
      // At most size_ - 1 entries are handed over, so the bottom one is left out. A rule with
      // three symbols hands over three; an empty one hands over as many as its left side can have
      // before it.
      const int32_t handed = std::min(size_ - 1, length > 0 ? length : t_.reach[static_cast<size_t>(left)]);
      // Cleared before the call, so the strings are the action's to free even when it fails or
      // stops the parse.
      std::memset(owned_ + (size_ - handed), 0, static_cast<size_t>(handed));
      // The action gets a pointer to the top entry. For a rule with three symbols their values lie
      // at offsets -2, -1 and 0 from it.
      code = g_->action(g_, local_, rule, &values_[size_ - 1], &value, result, pending_);
    } else {
      // Without an action the strings stay owned and are freed by the pops below. The result is
      // cleared, since it could otherwise keep a pointer to one of them.
      value = Elex_Value{};
    }
    if (code == ELEX_FAIL) return code;
    if (code != ELEX_CONTINUE && code != ELEX_STOP) {
      lower::Report(pending_, kParse, 9, "Action of grammar %s returned the unknown code %d for rule %d",
                    g_->name ? g_->name : "(unnamed)", static_cast<int>(code), rule);
      return ELEX_FAIL;
    }
    // The stack is left as it is, and the destructor clears it.
    if (code == ELEX_STOP) return code;
    for (int32_t i = 0; i < length; ++i) Pop();
    const int left = t_.lhs[static_cast<size_t>(rule)] - t_.terminals;
    // Read after the pops: the state now on top is the one in which the rule began. For "expr:
    // expr '+' term" three entries go, and the state below them tells where expr leads.
    const int target = t_.gotoState[static_cast<size_t>(states_[size_ - 1]) * static_cast<size_t>(t_.NonterminalCount()) +
                                    static_cast<size_t>(left)];
    return Push(target, value, false) ? ELEX_CONTINUE : ELEX_FAIL;
  }
};

} // namespace

extern "C" {

// Gives callers the built-in scanner in the form that elex_Parse expects; it may be replaced by
// another function of that type.
Elex_ScannerFunction emsc_AddressOf_elex_Scanner(void) try { return ScannerOpen; } TAVIRON_GUARD_QUIET(nullptr)

void *elex_Parse(const Elex_Grammar *grammar, void *initialValue, Elex_ScannerFunction scanner,
                 const char *text, const char *fileName, void *searchList, int32_t flags,
                 Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Messages are collected here during the parse and passed to the caller at the end. A syntax
  // error that was recovered from is among them, so a report can accompany a result.
  lower::CalleeReport pending;
  auto handOn = [&]() {
    lower::PassOn(err, pending);
  };
  if (!grammar || !scanner) {
    lower::Report(err, kParse, 1, "No grammar or no scanner given");
    return nullptr;
  }
  const std::shared_ptr<const Tables> tables = TablesOf(grammar, &pending);
  if (!tables) {
    handOn();
    return nullptr;
  }
  Elex_Scanner *stream = scanner(text, fileName, searchList, flags, &pending);
  if (!stream) {
    lower::Report(&pending, kParse, 3, "Error returned from elex_Scanner");
    handOn();
    return nullptr;
  }
  // Without an init function the initial value itself serves as the local data, and localDataFree,
  // if there is one, receives it at the end.
  void *local = initialValue;
  if (grammar->localDataInit) {
    try {
      local = grammar->localDataInit(initialValue, &pending);
    } catch (...) {
      stream->close(stream); // the local data's memory ran out: the scanner goes too
      throw;
    }
    // A report counts as a failure even when local data came back; the data is then released
    // before the scanner is closed.
    if (!local || pending) {
      lower::Report(&pending, kParse, 4, "Unable to create the local data of grammar %s",
                    grammar->name ? grammar->name : "(unnamed)");
      if (local && grammar->localDataFree) grammar->localDataFree(local);
      stream->close(stream);
      handOn();
      return nullptr;
    }
  }
  void *result = nullptr;
  bool failed = true;
  try {
    // The parser lives in this block so that its destructor has freed the stack before the stream
    // is closed and the local data released.
    Parser parser(grammar, *tables, stream, local, fileName, &pending);
    result = parser.Run(&failed);
  } catch (const std::bad_alloc &) {
    lower::Report(&pending, kParse, 8, "Out of memory while parsing");
    // Memory running out is turned into a report and not passed on, so the normal release below
    // follows and the result is dropped.
    failed = true;
  } catch (...) {
    // An action (or the caller's scanner) threw: the stream and the local data go before the
    // exception is reported.
    stream->close(stream);
    if (local && grammar->localDataFree) grammar->localDataFree(local);
    handOn();
    throw;
  }
  stream->close(stream);
  if (local && grammar->localDataFree) grammar->localDataFree(local);
  handOn();
  // A null result is ambiguous by itself: the parse may have failed, or the grammar may have
  // produced null. The report tells the caller more.
  return failed ? nullptr : result;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
