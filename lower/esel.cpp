// Bit selections, and selection code: expressions and conditionals compiled by the table-driven
// parser into a flat program, then laid out as tests that are run per row without allocation (a
// text longer than the first room of its read aside).
//
// The grammar's actions run bottom-up, so the instructions they append come out in postfix order:
// operands before their operator, a branch's expression before the branch. A value that cannot be
// produced (a value function answering 0, a division by zero, a NaN) abandons the expression: its
// branch is then not taken. A row runs through tests (a read compared with a constant, or a value
// the program computes) that go on at the test their outcome names, so and, or and not cost jumps.
#include "esel.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "efio.h"
#include "elex.h"
#include "emsc.h"
#include "internal.h"
#include "ownership.h"
#include "regular_file.h"

#include <unistd.h>

namespace lower = taviron::lower;

namespace {

// ---------------------------------------------------------------------------------------------
// Selections

constexpr int32_t kWordBits = 32;

std::size_t WordCount(int32_t bits) { return (static_cast<std::size_t>(bits) + kWordBits - 1) / kWordBits; }
std::size_t BlockSize(int32_t bits) { return sizeof(Esel_Selection) + WordCount(bits) * sizeof(uint32_t); }
uint32_t *Words(Esel_Selection *s) { return reinterpret_cast<uint32_t *>(s + 1); }
const uint32_t *Words(const Esel_Selection *s) { return reinterpret_cast<const uint32_t *>(s + 1); }
bool InRange(const Esel_Selection *s, int32_t bit) { return s && bit >= 0 && bit < s->count; }

// Selection files.
constexpr const char *kWrite = "esel_SelectionWrite";
constexpr const char *kRead = "esel_SelectionRead";
constexpr int32_t kFileHeader = 12;
void PutWord(unsigned char *at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t GetWord(const unsigned char *at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// ---------------------------------------------------------------------------------------------
// Compiled code

constexpr const char *kParse = "esel_CodeParse";
// The room a string value function writes into first; one byte more holds the terminator. A
// text that may have been cut to its room is read again into a room twice as large, up to
// kTextLimit; a text that fills even that has no value (it cannot be compared whole).
constexpr int32_t kTextRoom = 1024;
constexpr int32_t kTextLimit = 1 << 20;
// Positions in messages count characters of the source from 1.
constexpr int32_t kMaxPosition = std::numeric_limits<int32_t>::max() / 2;

enum class Op : uint8_t {
  Number,      // push the number
  Text,        // push the literal text
  ReadNumber,  // push the number of read `index`
  ReadText,    // push the text of read `index`
  Negate, Add, Subtract, Multiply, Divide,
  // The arithmetic with a constant right operand, `number`, on the value on top.
  AddNumber, SubtractNumber, MultiplyNumber, DivideNumber,
  Compare,     // numbers, relation `index`
  CompareNumber, // the value on top against `number`, by `relation`
  CompareText, // texts, relation `index`
  CompareRead,     // read `index` against `number`, by `relation`
  CompareReadText, // read `index` against the literal `text`, by `relation`
  And, Or, Not,
  Branch,      // pop a truth value: when true, the code's value is `number`
  Default,     // the code's value is `number`
  Result,      // pop the code's value
};

enum Relation : int32_t { kEqual, kNotEqual, kLess, kLessEqual, kGreater, kGreaterEqual };

struct Instruction {
  Op op;
  int32_t index = 0;
  double number = 0;
  const char *text = nullptr; // the literal `literal`, set once the literals stay put
  int32_t relation = 0;
  int32_t literal = 0;
};

// A value of the program: the instructions [first, last] compute it; last is its operator, whose
// operands are the values left and right (-1: none).
struct Node {
  int32_t first = 0, last = 0;
  int32_t left = -1, right = -1;
};

// A branch of a conditional: its test (-1 for the default) and its value.
struct BranchOf {
  int32_t test = -1;
  double value = 0;
};

// The steps a row is run through. A test reads, computes and compares, then goes on at the step
// its outcome names: true, false, no value (the test's branch is not taken) or NaN (a bare number
// used as a truth: the operator it stands under decides). The stack program computes only the
// operands a test cannot take directly; and, or and not are jumps between tests.
enum class Step : uint8_t {
  Read, // number read `read` against `number`
  // The same where the read is certainly made already on every way to the test, or certainly not.
  ReadMade, ReadFresh,
  // (read + - * / `operand`) against `number`
  AddNumber, SubtractNumber, MultiplyNumber, DivideNumber,
  // (read + - * / read `other`) against `number`
  AddRead, SubtractRead, MultiplyRead, DivideRead,
  Operand,      // the program [from, to) against `number`
  Text,         // text read `read` against the literal
  TextMade, TextFresh, // as ReadMade and ReadFresh
  Value,        // the program [from, to) computes a number: its truth
  Take,         // the code's value is `number`
  None,         // no value is produced
  Result,       // the program [from, to) computes the code's value
  // AddNumber to DivideNumber where the read is certainly made already.
  AddNumberMade, SubtractNumberMade, MultiplyNumberMade, DivideNumberMade,
};

// A relation as the orders for which it holds: below, equal, above.
constexpr uint8_t kBelow = 1, kSame = 2, kAbove = 4;
constexpr uint8_t kOrders[] = {kSame, kBelow | kAbove, kBelow, kBelow | kSame, kAbove, kAbove | kSame};

// A literal a text is compared with, and its length with the terminator; when that is at most
// eight bytes, those bytes also as one word whose order is theirs, and the mask of their place.
struct Literal {
  const char *text = nullptr;
  std::size_t bytes = 0; // with the terminator
  uint64_t key = 0, mask = 0;
};

// One object the code reads, read at most once per evaluation.
struct Read {
  int32_t kind = ESEL_OBJECT_NUMBER;
  Esel_StringFunction textFunction = nullptr;
  Esel_NumberFunction numberFunction = nullptr;
  void *data = nullptr;
  int32_t column = 0;
  int32_t object = 0;   // index in the object list
  uint64_t stamp = 0;   // evaluation whose value the read holds
  bool ok = false;
  double number = 0;
  std::vector<char> text; // a string object's room (kTextRoom, more after a long text) and terminator
};

// What is known, where a test is reached, of a read it takes: made already on every way there, not
// made on any, or either.
enum Known : uint8_t { kCheck, kMade, kFresh };
// The most words of the sets of reads, over all tests, that Settle works with (two sets of 2 MB):
// past it, every read is checked.
constexpr std::size_t kSettleWords = std::size_t{1} << 18;

// A step and, for a test, where it goes on: onTrue, onFalse, onFail (no value), onNaN (a NaN truth).
struct Test {
  explicit Test(Step kind) : step(kind) {}
  Step step;
  bool falseNext = false; // onFalse is the test that follows
  // A number test's relation: holds when lo <= a <= hi, or when not for `outside` (numbers compared
  // exactly); the orders of kOrders it holds for (texts, and numbers rounded to places).
  bool outside = false;
  uint8_t orders = 0;
  // A number test standing for two comparisons of its read joined by and: lo and hi hold both, and
  // the second, with places, holds for ordersAlso against numberAlso (all orders for the others).
  uint8_t ordersAlso = kBelow | kSame | kAbove;
  int32_t onTrue = 0;
  Read *read = nullptr;
  // A read or text test followed, when false, by tests of the same kind on the same read: the
  // last of them, which this one runs through in one step (the read is fetched once, and only
  // the first test's outcome without a value can happen). Itself when none follow.
  int32_t last = 0;
  // Whether the test's read, and its other read, is certainly made already (kMade), certainly not
  // (kFresh), or may be either (kCheck), on the ways that reach it.
  uint8_t known = 0, knownOther = 0;
  double lo = 0, hi = 0, numberAlso = 0;
  int32_t onFalse = 0, onFail = 0, onNaN = 0;
  Read *other = nullptr; // read and other are the code's own
  double number = 0, operand = 0;
  int32_t from = 0, to = 0;
  Literal literal;
  // A text test on a literal of at most eight bytes: holds when the text's key (its first eight
  // bytes under the literal's mask) less keyLo is at most keySpan, or when not for `outside`. Short:
  // so are all the tests of the run from this one.
  uint64_t keyLo = 0, keySpan = 0;
  bool shortRun = false;
  // Once laid out: the tests onTrue, onFalse, onFail, onNaN and last name.
  const Test *ifTrue = nullptr, *ifFalse = nullptr, *ifFail = nullptr, *ifNaN = nullptr, *end = nullptr;
};

union Slot {
  double number;
  const char *text;
};

} // namespace

struct Esel_Code {
  Edlm_List *objects = nullptr; // kept for the owner; never read after the parse
  std::vector<Instruction> program;
  std::vector<std::string> literals;
  std::vector<Read> reads;
  std::vector<Slot> stack;
  std::vector<Test> tests; // the first is the entry
  uint64_t stamp = 0;
  int32_t places = -1;
  double scale = 1;
};

namespace {

// Expression values on the parser's stack: the kind and the position where the expression starts.
enum Kind : int32_t { kNumber = 0, kText = 1 };
int32_t Pack(int32_t position, Kind kind) { return position * 2 + kind; }
Kind KindOf(const Elex_Value &v) { return static_cast<Kind>(v.integer & 1); }
int32_t PositionOf(const Elex_Value &v) { return v.integer / 2; }

struct Compiler;

struct Scanner {
  Elex_Scanner base; // first member: handed to the parser as its token stream
  Compiler *compiler;
};

struct Compiler {
  Scanner scanner{};
  const char *text = nullptr;
  std::size_t size = 0, pos = 0;
  int32_t line = 1;
  int32_t last = 1; // position of the token delivered last
  bool reported = false; // a report of the compiler's own stands in the parse's slot
  Edlm_List *objects = nullptr;
  int32_t objectCount = 0;
  std::vector<Instruction> program;
  std::vector<std::string> literals;
  std::vector<Read> reads;
  int32_t depth = 0, maxDepth = 0;
  std::vector<Node> nodes;
  std::vector<int32_t> values; // the nodes of the values on the run's stack
  std::vector<BranchOf> branches;
  bool bare = false; // a bare expression: the program ends with Result

  int32_t Position(std::size_t offset) const {
    return offset >= static_cast<std::size_t>(kMaxPosition) ? kMaxPosition : static_cast<int32_t>(offset) + 1;
  }
  const Node &Top(std::size_t down = 0) const { return nodes[static_cast<std::size_t>(values[values.size() - 1 - down])]; }
  // Whether the value on top is the single instruction at `at`, of that operator.
  bool TopIs(std::size_t down, std::size_t at, Op op) const {
    if (values.size() <= down) return false;
    const Node &n = Top(down);
    return n.first == static_cast<int32_t>(at) && n.last == n.first && program[at].op == op;
  }
  // Appends an instruction that takes `operands` values (0, 1 or 2) from the stack and leaves one
  // (none for the branches and the result).
  void Emit(Op op, int32_t operands, int32_t index = 0, double number = 0) {
    Instruction in{op, index, number};
    if (op == Op::Text) in.literal = index;
    const auto at = static_cast<int32_t>(program.size());
    program.push_back(in);
    Node node{at, at};
    if (operands == 2) {
      node.right = values.back();
      values.pop_back();
    }
    if (operands >= 1) {
      node.left = values.back();
      node.first = nodes[static_cast<std::size_t>(node.left)].first;
      values.pop_back();
    }
    if (op == Op::Branch || op == Op::Default) {
      branches.push_back({op == Op::Branch ? node.left : -1, number});
    } else if (op == Op::Result) {
      bare = true;
    } else {
      nodes.push_back(node);
      values.push_back(static_cast<int32_t>(nodes.size() - 1));
    }
    depth += 1 - operands - (op == Op::Branch || op == Op::Result || op == Op::Default ? 1 : 0);
    if (depth > maxDepth) maxDepth = depth;
  }
  // The instruction on top, a single one, becomes `op` over the value below it: a comparison of a
  // name with a constant, and arithmetic or a comparison with a constant right operand, are one
  // instruction.
  void Fuse(Op op, int32_t relation) {
    const Instruction constant = program.back();
    program.pop_back();
    values.pop_back();
    nodes.pop_back();
    --depth;
    const bool single = op == Op::CompareRead || op == Op::CompareReadText;
    Instruction &fused = single ? program.back() : program.emplace_back();
    fused.op = op;
    fused.number = constant.number;
    fused.literal = constant.literal;
    fused.relation = relation;
    if (!single) { // a new value over the one below, which the fused instruction ends
      const int32_t below = values.back();
      const int32_t first = nodes[static_cast<std::size_t>(below)].first;
      nodes.push_back({first, static_cast<int32_t>(program.size() - 1), below, -1});
      values.back() = static_cast<int32_t>(nodes.size() - 1);
    }
  }
  void EmitCompare(bool texts, int32_t relation) {
    const std::size_t n = program.size();
    if (n >= 2 && TopIs(0, n - 1, texts ? Op::Text : Op::Number) && TopIs(1, n - 2, texts ? Op::ReadText : Op::ReadNumber))
      return Fuse(texts ? Op::CompareReadText : Op::CompareRead, relation);
    if (!texts && n >= 1 && TopIs(0, n - 1, Op::Number)) return Fuse(Op::CompareNumber, relation);
    Emit(texts ? Op::CompareText : Op::Compare, 2, relation);
  }
  void EmitArithmetic(Op op) {
    const std::size_t n = program.size();
    if (n >= 1 && TopIs(0, n - 1, Op::Number)) {
      constexpr Op kWithNumber[] = {Op::AddNumber, Op::SubtractNumber, Op::MultiplyNumber, Op::DivideNumber};
      return Fuse(kWithNumber[static_cast<int>(op) - static_cast<int>(Op::Add)], 0);
    }
    Emit(op, 2);
  }
  int32_t Fail(Eerr_ErrorReport **err, int32_t code, const std::string &message) {
    lower::Report(err, kParse, code, "%s", message.c_str());
    reported = true;
    return ELEX_FAIL;
  }
};

// ---- Scanner --------------------------------------------------------------------------------

bool IsNameStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || IsDigit(c) || c == '.'; }

int32_t ScanFail(Compiler *c, Eerr_ErrorReport **err, int32_t code, const std::string &message) {
  c->Fail(err, code, message);
  return -1;
}

// A NAME token whose text is [begin, end). Words are also how the keywords and the operators of
// two characters reach the parser (its keyword table turns them into their tokens).
int32_t NameToken(Compiler *c, Eerr_ErrorReport **err, Elex_Token *token, const char *begin, std::size_t length) {
  char *text = lower::HeapCopy(begin, length);
  if (!text) return ScanFail(c, err, 9, lower::Format("Out of memory for a name at character %d", c->last));
  token->kind = ELEX_TOKEN_NAME;
  token->value.string = text;
  return 0;
}

int32_t ScanNext(Elex_Scanner *base, Elex_Token *token, Eerr_ErrorReport **err) {
  Compiler *c = reinterpret_cast<Scanner *>(base)->compiler;
  const char *d = c->text;
  std::memset(token, 0, sizeof *token);
  // Lines end at LF, at CR, or at CR LF (counted once, at its LF), as the lexer's texts do.
  while (c->pos < c->size && (d[c->pos] == ' ' || d[c->pos] == '\t' || d[c->pos] == '\r' || d[c->pos] == '\n')) {
    if (d[c->pos] == '\n' || (d[c->pos] == '\r' && (c->pos + 1 >= c->size || d[c->pos + 1] != '\n'))) ++c->line;
    ++c->pos;
  }
  token->line = c->line;
  c->last = c->Position(c->pos);
  if (c->pos >= c->size) {
    token->kind = ELEX_TOKEN_END;
    return 0;
  }
  const std::size_t start = c->pos;
  const unsigned char first = static_cast<unsigned char>(d[start]);
  const unsigned char next = start + 1 < c->size ? static_cast<unsigned char>(d[start + 1]) : 0;
  if (IsNameStart(first)) {
    std::size_t p = start;
    while (p < c->size && IsNameChar(static_cast<unsigned char>(d[p]))) ++p;
    c->pos = p;
    return NameToken(c, err, token, d + start, p - start);
  }
  if (first == '[') {
    // A bracketed name: any characters but the closing bracket and line ends. The token keeps the
    // opening bracket, so that no bracketed name is taken for a keyword.
    std::size_t p = start + 1;
    while (p < c->size && d[p] != ']' && d[p] != '\n' && d[p] != '\r') ++p;
    if (p >= c->size || d[p] != ']')
      return ScanFail(c, err, 6, lower::Format("Unterminated name starting at character %d", c->last));
    c->pos = p + 1;
    return NameToken(c, err, token, d + start, p - start);
  }
  if (IsDigit(first) || (first == '.' && IsDigit(next))) {
    std::size_t p = start;
    bool fraction = false;
    while (p < c->size && IsDigit(static_cast<unsigned char>(d[p]))) ++p;
    if (p < c->size && d[p] == '.') {
      fraction = true;
      for (++p; p < c->size && IsDigit(static_cast<unsigned char>(d[p]));) ++p;
    }
    if (p < c->size && (d[p] == 'e' || d[p] == 'E')) {
      std::size_t q = p + 1;
      if (q < c->size && (d[q] == '+' || d[q] == '-')) ++q;
      if (q < c->size && IsDigit(static_cast<unsigned char>(d[q]))) {
        fraction = true;
        for (p = q; p < c->size && IsDigit(static_cast<unsigned char>(d[p]));) ++p;
      }
    }
    double v = 0;
    const auto r = std::from_chars(d + start, d + p, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != d + p || !std::isfinite(v))
      return ScanFail(c, err, 7, lower::Format("Number out of range at character %d", c->last));
    c->pos = p;
    token->kind = fraction ? ELEX_TOKEN_FLOAT : ELEX_TOKEN_INTEGER;
    token->value.number = v;
    return 0;
  }
  if (first == '"') {
    // The only escapes are \" and \\.
    std::string text;
    std::size_t p = start + 1;
    for (; p < c->size && d[p] != '"'; ++p) {
      if (d[p] == '\\' && p + 1 < c->size && (d[p + 1] == '"' || d[p + 1] == '\\')) ++p;
      text += d[p];
    }
    if (p >= c->size)
      return ScanFail(c, err, 6, lower::Format("Unterminated string starting at character %d", c->last));
    char *copy = lower::HeapCopy(text.data(), text.size());
    if (!copy) return ScanFail(c, err, 9, lower::Format("Out of memory for a string at character %d", c->last));
    c->pos = p + 1;
    token->kind = ELEX_TOKEN_STRING;
    token->value.string = copy;
    return 0;
  }
  if ((first == '=' || first == '!' || first == '<' || first == '>') && next == '=') {
    c->pos = start + 2;
    return NameToken(c, err, token, d + start, 2);
  }
  if (first < 0x20 || first == 0x7f || first == '=' || first == '!')
    return ScanFail(c, err, 8, first < 0x20 || first == 0x7f
                                   ? lower::Format("Invalid character 0x%02x at character %d", first, c->last)
                                   : lower::Format("Invalid operator %c at character %d", first, c->last));
  // Every other character is a token of its own; the parser refuses those the language lacks.
  // Its value is its position, which the actions read for the brackets and operators.
  c->pos = start + 1;
  token->kind = ELEX_TOKEN_CHARACTER;
  token->character = first;
  token->value.integer = Pack(c->last, kNumber);
  return 0;
}

void ScanClose(Elex_Scanner *) {} // the stream lives in the compiler

Elex_Scanner *ScanOpen(const char *, const char *, void *compiler, int32_t, Eerr_ErrorReport **err) {
  lower::Clear(err);
  return &static_cast<Compiler *>(compiler)->scanner.base;
}

// ---- Grammar --------------------------------------------------------------------------------

enum Rule : int32_t {
  kConditional = 1, kEmptyConditional, kBareExpression, kFirstBranch, kNextBranch, kBranch, kDefaultBranch,
  kValueInteger, kValueFloat, kValueNegativeInteger, kValueNegativeFloat, kOr, kOrSingle, kAnd, kAndSingle,
  kNot, kNotSingle, kCompare, kCompareSingle, kEqualRule, kNotEqualRule, kLessRule, kLessEqualRule,
  kGreaterRule, kGreaterEqualRule, kAdd, kSubtract, kSumSingle, kMultiply, kDivide, kTermSingle, kNegate,
  kUnarySingle, kName, kString, kInteger, kFloat, kBracket,
};

const char *const kRules[] = {
    "statement: CONDITIONAL '{' branches '}'",
    "statement: CONDITIONAL '{' '}'",
    "statement: or",
    "branches: branch",
    "branches: branches ',' branch",
    "branch: '(' or ')' value",
    "branch: '(' DEFAULT ')' value",
    "value: INTEGER",
    "value: FLOAT",
    "value: '-' INTEGER",
    "value: '-' FLOAT",
    "or: or OR and",
    "or: and",
    "and: and AND not",
    "and: not",
    "not: NOT not",
    "not: comparison",
    "comparison: sum relation sum",
    "comparison: sum",
    "relation: EQ",
    "relation: NE",
    "relation: '<'",
    "relation: LE",
    "relation: '>'",
    "relation: GE",
    "sum: sum '+' term",
    "sum: sum '-' term",
    "sum: term",
    "term: term '*' unary",
    "term: term '/' unary",
    "term: unary",
    "unary: '-' unary",
    "unary: primary",
    "primary: NAME",
    "primary: STRING",
    "primary: INTEGER",
    "primary: FLOAT",
    "primary: '(' or ')'",
};

const Elex_Keyword kKeywords[] = {{"conditional", "CONDITIONAL"}, {"default", "DEFAULT"}, {"and", "AND"},
                                  {"or", "OR"},  {"not", "NOT"}, {"==", "EQ"}, {"!=", "NE"},
                                  {"<=", "LE"}, {">=", "GE"}};

bool SameName(const char *a, const char *b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    if (!x) return true;
  }
}

// The read of the object of that name: made on its first use. -1 when the list lacks the name.
int32_t ReadOf(Compiler *c, const char *name) {
  for (int32_t i = 0; i < c->objectCount; ++i) {
    auto *slot = static_cast<Esel_ExpressionObject **>(edlm_GetAddr(c->objects, i, nullptr));
    const Esel_ExpressionObject *object = slot ? *slot : nullptr;
    if (!object || !object->name || !SameName(object->name, name)) continue;
    if (object->kind != ESEL_OBJECT_STRING && object->kind != ESEL_OBJECT_NUMBER) continue;
    for (std::size_t r = 0; r < c->reads.size(); ++r)
      if (c->reads[r].object == i) return static_cast<int32_t>(r);
    Read read;
    read.kind = object->kind;
    read.data = object->data;
    read.column = object->column;
    read.object = i;
    if (object->kind == ESEL_OBJECT_STRING) {
      read.textFunction = object->function.string;
      read.text.resize(kTextRoom + 1);
    } else {
      read.numberFunction = object->function.number;
    }
    if (!read.textFunction && !read.numberFunction) continue;
    c->reads.push_back(std::move(read));
    return static_cast<int32_t>(c->reads.size() - 1);
  }
  return -1;
}

const char *KindName(Kind kind) { return kind == kText ? "a string" : "a number"; }

int32_t NeedNumber(Compiler *c, const Elex_Value &v, const char *what, Eerr_ErrorReport **err) {
  if (KindOf(v) == kNumber) return ELEX_CONTINUE;
  return c->Fail(err, 5, lower::Format("%s at character %d needs a number, not a string", what, PositionOf(v)));
}

int32_t Act(const Elex_Grammar *, void *local, int32_t rule, Elex_Value *top, Elex_Value *value, void **,
            Eerr_ErrorReport **err) {
  auto *c = static_cast<Compiler *>(local);
  switch (rule) {
  case kConditional:
    value->pointer = c; // the parse's result once the end of the source follows
    return ELEX_CONTINUE;
  case kEmptyConditional:
    return c->Fail(err, 4, lower::Format("A conditional without branches at character %d", PositionOf(top[-1])));
  case kBareExpression:
    if (NeedNumber(c, top[0], "The statement", err) != ELEX_CONTINUE) return ELEX_FAIL;
    c->Emit(Op::Result, 1);
    value->pointer = c;
    return ELEX_CONTINUE;
  case kBranch:
    if (NeedNumber(c, top[-2], "The branch", err) != ELEX_CONTINUE) return ELEX_FAIL;
    c->Emit(Op::Branch, 1, 0, top[0].number);
    return ELEX_CONTINUE;
  case kDefaultBranch:
    c->Emit(Op::Default, 0, 0, top[0].number);
    return ELEX_CONTINUE;
  case kValueNegativeInteger:
  case kValueNegativeFloat:
    value->number = -top[0].number;
    return ELEX_CONTINUE;
  case kOr:
  case kAnd:
    if (NeedNumber(c, top[-2], rule == kOr ? "The operand of or" : "The operand of and", err) != ELEX_CONTINUE ||
        NeedNumber(c, top[0], rule == kOr ? "The operand of or" : "The operand of and", err) != ELEX_CONTINUE)
      return ELEX_FAIL;
    c->Emit(rule == kOr ? Op::Or : Op::And, 2);
    return ELEX_CONTINUE;
  case kNot:
    if (NeedNumber(c, top[0], "The operand of not", err) != ELEX_CONTINUE) return ELEX_FAIL;
    c->Emit(Op::Not, 1);
    *value = top[0];
    return ELEX_CONTINUE;
  case kCompare:
    if (KindOf(top[-2]) != KindOf(top[0]))
      return c->Fail(err, 5, lower::Format("The comparison at character %d compares %s with %s", PositionOf(top[-2]),
                                           KindName(KindOf(top[-2])), KindName(KindOf(top[0]))));
    c->EmitCompare(KindOf(top[0]) == kText, top[-1].integer);
    value->integer = Pack(PositionOf(top[-2]), kNumber);
    return ELEX_CONTINUE;
  case kEqualRule: value->integer = kEqual; return ELEX_CONTINUE;
  case kNotEqualRule: value->integer = kNotEqual; return ELEX_CONTINUE;
  case kLessRule: value->integer = kLess; return ELEX_CONTINUE;
  case kLessEqualRule: value->integer = kLessEqual; return ELEX_CONTINUE;
  case kGreaterRule: value->integer = kGreater; return ELEX_CONTINUE;
  case kGreaterEqualRule: value->integer = kGreaterEqual; return ELEX_CONTINUE;
  case kAdd:
  case kSubtract:
  case kMultiply:
  case kDivide: {
    constexpr Op kOps[] = {Op::Add, Op::Subtract, Op::Add, Op::Multiply, Op::Divide};
    if (NeedNumber(c, top[-2], "Arithmetic", err) != ELEX_CONTINUE || NeedNumber(c, top[0], "Arithmetic", err) != ELEX_CONTINUE)
      return ELEX_FAIL;
    c->EmitArithmetic(kOps[rule - kAdd]);
    return ELEX_CONTINUE;
  }
  case kNegate:
    if (NeedNumber(c, top[0], "Negation", err) != ELEX_CONTINUE) return ELEX_FAIL;
    c->Emit(Op::Negate, 1);
    return ELEX_CONTINUE; // keeps the position of the sign
  case kName: {
    const lower::Owned<char, emsc_HeapFree> text(top[0].string);
    const char *name = text.get()[0] == '[' ? text.get() + 1 : text.get();
    const int32_t read = ReadOf(c, name);
    if (read < 0) return c->Fail(err, 3, lower::Format("Unknown name %s at character %d", name, c->last));
    const bool isText = c->reads[static_cast<std::size_t>(read)].kind == ESEL_OBJECT_STRING;
    c->Emit(isText ? Op::ReadText : Op::ReadNumber, 0, read);
    // The name was the token delivered last: a name is reduced before anything is read past it.
    value->integer = Pack(c->last, isText ? kText : kNumber);
    return ELEX_CONTINUE;
  }
  case kString: {
    const lower::Owned<char, emsc_HeapFree> text(top[0].string);
    c->literals.emplace_back(text.get());
    c->Emit(Op::Text, 0, static_cast<int32_t>(c->literals.size() - 1));
    value->integer = Pack(c->last, kText);
    return ELEX_CONTINUE;
  }
  case kInteger:
  case kFloat:
    c->Emit(Op::Number, 0, 0, top[0].number);
    value->integer = Pack(c->last, kNumber);
    return ELEX_CONTINUE;
  case kBracket:
    value->integer = Pack(PositionOf(top[-2]), KindOf(top[-1]));
    return ELEX_CONTINUE;
  default: return ELEX_CONTINUE; // the rules that keep their first value
  }
}

const Elex_Grammar kGrammar = {"selection code",
                               kRules,
                               static_cast<int32_t>(std::size(kRules)),
                               kKeywords,
                               static_cast<int32_t>(std::size(kKeywords)),
                               Act,
                               nullptr,
                               nullptr,
                               0,
                               0};

// ---- Evaluation -----------------------------------------------------------------------------

// -1, 0 or 1 as a is below, equal to or above b (no NaN here), after rounding when places are set.
inline int32_t Order(const Esel_Code *code, double a, double b) {
  if (code->places >= 0) [[unlikely]] {
    const double sa = a * code->scale, sb = b * code->scale;
    if (std::isfinite(sa) && std::isfinite(sb)) {
      a = std::round(sa);
      b = std::round(sb);
    }
  }
  return a < b ? -1 : a > b ? 1 : 0;
}

bool Holds(int32_t relation, int32_t order) {
  switch (relation) {
  case kEqual: return order == 0;
  case kNotEqual: return order != 0;
  case kLess: return order < 0;
  case kLessEqual: return order <= 0;
  case kGreater: return order > 0;
  default: return order >= 0;
  }
}

// Whether a relation b holds for two numbers (neither NaN): the comparison itself, without the
// order as a step between, unless places are set.
inline bool Relate(const Esel_Code *code, int32_t relation, double a, double b) {
  if (code->places >= 0) [[unlikely]]
    return Holds(relation, Order(code, a, b));
  switch (relation) {
  case kEqual: return a == b;
  case kNotEqual: return a != b;
  case kLess: return a < b;
  case kLessEqual: return a <= b;
  case kGreater: return a > b;
  default: return a >= b;
  }
}

// Calls the read's value function for the row. A number read without a value holds NaN, so that a
// comparison meets it as the NaN it abandons on.
[[gnu::always_inline]] inline void LoadNumber(Esel_Code *code, Read &read, int32_t row) {
  read.stamp = code->stamp;
  read.number = 0;
  read.ok = read.numberFunction(read.data, row, read.column, &read.number) != 0;
  if (!read.ok) [[unlikely]]
    read.number = std::numeric_limits<double>::quiet_NaN();
}
// Calls the string function with a room of `room` bytes (the read's text holds at least one more,
// for the terminator); true when the text may have been cut to it: it reaches the room's last byte
// but one, which a cut text (terminated within the room, or not) always does and a text that ends
// sooner leaves as it was set.
inline bool FillText(Read &read, int32_t row, std::size_t room) {
  read.text[0] = '\0';
  read.text[room - 2] = '\0';
  read.ok = read.textFunction(read.data, row, read.column, read.text.data(), static_cast<int32_t>(room)) != 0;
  read.text[room] = '\0'; // whatever the function wrote, the text ends within its room
  return read.ok && read.text[room - 2] != '\0';
}
// A text that filled the first room, asked for again with rooms twice as large until it ends
// within one (the text keeps the largest room made); past kTextLimit, or when the room cannot be
// made, the row has no value.
[[gnu::noinline]] void LoadLongText(Read &read, int32_t row) {
  for (std::size_t room = kTextRoom;;) {
    if (room >= static_cast<std::size_t>(kTextLimit)) {
      read.ok = false;
      return;
    }
    room = std::min(room * 2, static_cast<std::size_t>(kTextLimit));
    if (read.text.size() < room + 1) {
      try {
        read.text.assign(room + 1, '\0');
      } catch (const std::bad_alloc &) {
        read.ok = false;
        return;
      }
    }
    if (!FillText(read, row, room)) return;
  }
}
[[gnu::always_inline]] inline void LoadText(Esel_Code *code, Read &read, int32_t row) {
  read.stamp = code->stamp;
  if (FillText(read, row, kTextRoom)) [[unlikely]]
    LoadLongText(read, row);
}
// Out of line where the read's kind is not known here: the program's loop stays small.
[[gnu::noinline]] void Load(Esel_Code *code, Read &read, int32_t row) {
  if (read.kind == ESEL_OBJECT_NUMBER)
    LoadNumber(code, read, row);
  else
    LoadText(code, read, row);
}

// The value of the read for this evaluation; false when the row has none.
inline bool Fetch(Esel_Code *code, Read &read, int32_t row) {
  if (read.stamp != code->stamp) [[unlikely]]
    Load(code, read, row);
  return read.ok;
}

bool Arithmetic(Op op, double a, double b, double *out) {
  switch (op) {
  case Op::Add: *out = a + b; break;
  case Op::Subtract: *out = a - b; break;
  case Op::Multiply: *out = a * b; break;
  default:
    if (b == 0) return false;
    *out = a / b;
    break;
  }
  return std::isfinite(*out);
}

// The order of two numbers (neither NaN) as kBelow, kSame or kAbove, after rounding when places are
// set.
inline uint8_t OrderOf(const Esel_Code *code, double a, double b) {
  if (code->places >= 0) [[unlikely]] {
    const int32_t order = Order(code, a, b);
    return order < 0 ? kBelow : order > 0 ? kAbove : kSame;
  }
  // Without branches: which of the three holds is the data's, and seldom foreseeable.
  return static_cast<uint8_t>((a < b ? kBelow : 0) | (a == b ? kSame : 0) | (a > b ? kAbove : 0));
}

int Sign(int order) { return order < 0 ? -1 : order > 0 ? 1 : 0; }

// Eight bytes from p as one number whose order is theirs, byte by byte.
uint64_t KeyOf(const char *p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

Literal LiteralOf(const std::string &text) {
  Literal literal;
  literal.text = text.c_str();
  literal.bytes = text.size() + 1;
  if (literal.bytes <= sizeof(uint64_t)) {
    char padded[sizeof(uint64_t)] = {};
    std::memcpy(padded, text.c_str(), literal.bytes);
    literal.key = KeyOf(padded);
    literal.mask = literal.bytes == sizeof(uint64_t) ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * literal.bytes));
  }
  return literal;
}

// The order of a read's text (terminated within its room of at least kTextRoom + 1 bytes) and a literal,
// as strcmp gives it: the bytes up to the literal's terminator decide, and none after the text's
// own terminator is reached before a difference.
inline uint8_t TextOrder(const char *text, const Literal &literal) {
  int order;
  if (literal.bytes <= sizeof(uint64_t)) {
    const uint64_t key = KeyOf(text) & literal.mask;
    return static_cast<uint8_t>((key < literal.key ? kBelow : 0) | (key == literal.key ? kSame : 0) |
                                (key > literal.key ? kAbove : 0));
  }
  if (literal.bytes <= static_cast<std::size_t>(kTextRoom) + 1)
    order = std::memcmp(text, literal.text, literal.bytes);
  else
    order = std::strcmp(text, literal.text);
  return order < 0 ? kBelow : order > 0 ? kAbove : kSame;
}

constexpr Op ArithmeticOf(Op withNumber) {
  return static_cast<Op>(static_cast<int>(withNumber) - static_cast<int>(Op::AddNumber) + static_cast<int>(Op::Add));
}

// Runs the instructions [from, to) of the program, which compute one number: false when it has no
// value.
bool Compute(Esel_Code *code, int32_t from, int32_t to, int32_t row, double *out) {
  Slot *stack = code->stack.data();
  std::size_t sp = 0;
  const Instruction *program = code->program.data();
  for (int32_t i = from; i < to; ++i) {
    const Instruction &in = program[i];
    switch (in.op) {
    case Op::Number: stack[sp++].number = in.number; break;
    case Op::Text: stack[sp++].text = in.text; break;
    case Op::ReadNumber:
    case Op::ReadText: {
      Read &read = code->reads[static_cast<std::size_t>(in.index)];
      if (!Fetch(code, read, row)) return false;
      if (in.op == Op::ReadNumber)
        stack[sp++].number = read.number;
      else
        stack[sp++].text = read.text.data();
      break;
    }
    case Op::Negate: stack[sp - 1].number = -stack[sp - 1].number; break;
    case Op::Add:
    case Op::Subtract:
    case Op::Multiply:
    case Op::Divide:
      --sp;
      if (!Arithmetic(in.op, stack[sp - 1].number, stack[sp].number, &stack[sp - 1].number)) return false;
      break;
    case Op::AddNumber:
    case Op::SubtractNumber:
    case Op::MultiplyNumber:
    case Op::DivideNumber:
      if (!Arithmetic(ArithmeticOf(in.op), stack[sp - 1].number, in.number, &stack[sp - 1].number)) return false;
      break;
    case Op::Compare: {
      --sp;
      const double a = stack[sp - 1].number, b = stack[sp].number;
      if (std::isnan(a) || std::isnan(b)) return false;
      stack[sp - 1].number = Relate(code, in.index, a, b) ? 1 : 0;
      break;
    }
    case Op::CompareNumber: {
      const double a = stack[sp - 1].number;
      if (std::isnan(a)) return false;
      stack[sp - 1].number = Relate(code, in.relation, a, in.number) ? 1 : 0;
      break;
    }
    case Op::CompareRead: {
      Read &read = code->reads[static_cast<std::size_t>(in.index)];
      if (!Fetch(code, read, row) || std::isnan(read.number)) return false;
      stack[sp++].number = Relate(code, in.relation, read.number, in.number) ? 1 : 0;
      break;
    }
    case Op::CompareReadText: {
      Read &read = code->reads[static_cast<std::size_t>(in.index)];
      if (!Fetch(code, read, row)) return false;
      stack[sp++].number = Holds(in.relation, Sign(std::strcmp(read.text.data(), in.text))) ? 1 : 0;
      break;
    }
    case Op::CompareText:
      --sp;
      stack[sp - 1].number = Holds(in.index, Sign(std::strcmp(stack[sp - 1].text, stack[sp].text))) ? 1 : 0;
      break;
    case Op::And:
    case Op::Or: {
      --sp;
      const double a = stack[sp - 1].number, b = stack[sp].number;
      if (std::isnan(a) || std::isnan(b)) return false;
      stack[sp - 1].number = (in.op == Op::And ? (a != 0 && b != 0) : (a != 0 || b != 0)) ? 1 : 0;
      break;
    }
    case Op::Not:
      if (std::isnan(stack[sp - 1].number)) return false;
      stack[sp - 1].number = stack[sp - 1].number == 0 ? 1 : 0;
      break;
    case Op::Branch:
    case Op::Default:
    case Op::Result: return false; // never inside a value
    }
  }
  *out = stack[0].number;
  return true;
}

// Lays out the tests of the compiled program: the values stay those of running the program in
// order, each branch's expression abandoned at its first operand without a value, and the reads
// stay in their order. Or and and compute both operands (a right operand decides whether the whole
// has a value); only the left operands of a chain of ands that a branch tests end its run early
// when they give 0, as the right operand could not make the branch taken.
struct Planner {
  Esel_Code &code;
  const std::vector<Node> &nodes;
  std::vector<Test> &tests;

  const Instruction &Last(int32_t node) const {
    return code.program[static_cast<std::size_t>(nodes[static_cast<std::size_t>(node)].last)];
  }
  int32_t Add(const Test &test) {
    tests.push_back(test);
    return static_cast<int32_t>(tests.size() - 1);
  }
  // Whether a value may be NaN: only a number read and its negations may (arithmetic that is not
  // finite, comparisons and truths with a NaN have no value).
  bool MayBeNaN(int32_t node) const {
    const Op op = Last(node).op;
    return op == Op::ReadNumber || op == Op::Negate;
  }
  // Whether both nodes compare the same number read with a constant, each holding on one interval.
  bool OneInterval(int32_t left, int32_t right) const {
    const Node &a = nodes[static_cast<std::size_t>(left)], &b = nodes[static_cast<std::size_t>(right)];
    const Instruction &x = Last(left), &y = Last(right);
    return a.first == a.last && b.first == b.last && x.op == Op::CompareRead && y.op == Op::CompareRead &&
           x.index == y.index && x.relation != kNotEqual && y.relation != kNotEqual;
  }
  // One test computing the node.
  int32_t Leaf(int32_t node, int32_t onTrue, int32_t onFalse, int32_t onFail, int32_t onNaN) {
    Test test = Describe(node);
    test.onTrue = onTrue;
    test.onFalse = onFalse;
    test.onFail = onFail;
    test.onNaN = onNaN;
    return Add(test);
  }
  // The test computing the node, yet to be told where it goes on.
  Test Describe(int32_t node) const {
    const Node &n = nodes[static_cast<std::size_t>(node)];
    const Instruction &in = Last(node);
    Test test(Step::Value);
    test.from = n.first;
    test.to = n.last + 1;
    test.orders = kOrders[in.relation];
    test.number = in.number;
    // The constant is finite: a < c is a <= the number below c, a > c is a >= the one above it.
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    test.lo = in.relation == kLess || in.relation == kLessEqual ? -kInfinity
              : in.relation == kGreater                          ? std::nextafter(in.number, kInfinity)
                                                                 : in.number;
    test.hi = in.relation == kGreater || in.relation == kGreaterEqual ? kInfinity
              : in.relation == kLess                                  ? std::nextafter(in.number, -kInfinity)
                                                                      : in.number;
    test.outside = in.relation == kNotEqual;
    if (n.first == n.last && in.op == Op::CompareRead) {
      test.step = Step::Read;
      test.read = &code.reads[static_cast<std::size_t>(in.index)];
    } else if (n.first == n.last && in.op == Op::CompareReadText) {
      test.step = Step::Text;
      test.read = &code.reads[static_cast<std::size_t>(in.index)];
      test.literal = LiteralOf(code.literals[static_cast<std::size_t>(in.literal)]);
      KeyRange(test, in.relation);
    } else if (in.op == Op::CompareNumber) {
      // The operand computed, then compared here; a read with a constant or another read takes no
      // program.
      const Instruction *operand = &code.program[static_cast<std::size_t>(n.first)];
      const int32_t size = n.last - n.first;
      test.step = Step::Operand;
      test.to = n.last;
      if (size == 2 && operand[0].op == Op::ReadNumber && operand[1].op >= Op::AddNumber &&
          operand[1].op <= Op::DivideNumber) {
        test.step = static_cast<Step>(static_cast<int>(Step::AddNumber) + static_cast<int>(operand[1].op) -
                                      static_cast<int>(Op::AddNumber));
        test.read = &code.reads[static_cast<std::size_t>(operand[0].index)];
        test.operand = operand[1].number;
      } else if (size == 3 && operand[0].op == Op::ReadNumber && operand[1].op == Op::ReadNumber &&
                 operand[2].op >= Op::Add && operand[2].op <= Op::Divide) {
        test.step = static_cast<Step>(static_cast<int>(Step::AddRead) + static_cast<int>(operand[2].op) -
                                      static_cast<int>(Op::Add));
        test.read = &code.reads[static_cast<std::size_t>(operand[0].index)];
        test.other = &code.reads[static_cast<std::size_t>(operand[1].index)];
      }
    }
    return test;
  }
  // The keys, as an interval of unsigned words, for which a text test on a short literal holds.
  static void KeyRange(Test &test, int32_t relation) {
    constexpr uint64_t kTop = ~uint64_t{0};
    const uint64_t key = test.literal.key;
    uint64_t lo = key, hi = key;
    switch (relation) {
    case kLess: lo = 0, hi = key - 1; break;
    case kLessEqual: lo = 0; break;
    case kGreater: lo = key + 1, hi = kTop; break;
    case kGreaterEqual: hi = kTop; break;
    default: break; // equal, and not equal (outside)
    }
    if ((relation == kLess && key == 0) || (relation == kGreater && key == kTop)) { // holds for none
      lo = 0, hi = kTop;
      test.outside = true;
    }
    test.keyLo = lo;
    test.keySpan = hi - lo;
  }
  // The tests of the node, starting with the one returned: they go on at onTrue or onFalse by its
  // truth, at onFail when it has no value, at onNaN when it is NaN. A chain is the and of a branch
  // and its left operands. Left operands and nots are followed in the loop, right operands (each
  // in brackets when it is more than a comparison) by recursion.
  int32_t Plan(int32_t node, int32_t onTrue, int32_t onFalse, int32_t onFail, int32_t onNaN, bool chain) {
    for (;;) {
      const Node &n = nodes[static_cast<std::size_t>(node)];
      const Op op = Last(node).op;
      if (onTrue == onFalse || (op != Op::And && op != Op::Or && op != Op::Not))
        return Leaf(node, onTrue, onFalse, onFail, onNaN);
      if (op == Op::And && OneInterval(n.left, n.right)) {
        // Two comparisons of one read with constants, as one test: the read is made by the first
        // either way and is NaN for both or neither, so only its truth differs, and that is whether
        // the read lies in both intervals.
        Test test = Describe(n.left);
        const Test right = Describe(n.right);
        test.lo = std::max(test.lo, right.lo);
        test.hi = std::min(test.hi, right.hi);
        test.ordersAlso = right.orders;
        test.numberAlso = right.number;
        test.onTrue = onTrue;
        test.onFalse = onFalse;
        test.onFail = onFail;
        test.onNaN = onNaN;
        return Add(test);
      }
      if (op == Op::Not) {
        std::swap(onTrue, onFalse);
        onNaN = onFail;
        chain = false;
        node = n.left;
        continue;
      }
      // A left operand that is NaN: the right one is computed, then the whole has no value.
      const int32_t onLeftNaN = MayBeNaN(n.left) ? Plan(n.right, onFail, onFail, onFail, onFail, false) : onFail;
      int32_t afterTrue, afterFalse;
      if (op == Op::Or) {
        afterFalse = Plan(n.right, onTrue, onFalse, onFail, onFail, false);
        afterTrue = Plan(n.right, onTrue, onTrue, onFail, onFail, false);
      } else {
        afterTrue = Plan(n.right, onTrue, onFalse, onFail, onFail, false);
        afterFalse = chain ? onFalse : Plan(n.right, onFalse, onFalse, onFail, onFail, false);
      }
      node = n.left;
      onTrue = afterTrue;
      onFalse = afterFalse;
      onNaN = onLeftNaN;
      chain = chain && op == Op::And;
    }
  }
  // Lays the tests out from the entry, each followed by the test it goes on at when false where
  // that one has no other place yet, so that a row's usual path runs down the list: the next test
  // is then known before the outcome is.
  void Layout(int32_t entry) {
    const auto count = static_cast<int32_t>(tests.size());
    std::vector<int32_t> order, place(static_cast<std::size_t>(count), -1), pending{entry};
    const auto at = [&](int32_t i) -> Test & { return tests[static_cast<std::size_t>(i)]; };
    while (!pending.empty()) {
      int32_t i = pending.back();
      pending.pop_back();
      while (place[static_cast<std::size_t>(i)] < 0) {
        place[static_cast<std::size_t>(i)] = static_cast<int32_t>(order.size());
        order.push_back(i);
        const Step step = at(i).step;
        if (step == Step::Take || step == Step::None || step == Step::Result) break;
        pending.insert(pending.end(), {at(i).onNaN, at(i).onFail, at(i).onTrue});
        i = at(i).onFalse;
      }
    }
    std::vector<Test> laid;
    laid.reserve(order.size());
    for (const int32_t i : order) {
      Test test = at(i);
      if (test.step != Step::Take && test.step != Step::None && test.step != Step::Result) {
        const auto map = [&](int32_t &target) { target = place[static_cast<std::size_t>(target)]; };
        map(test.onTrue);
        map(test.onFalse);
        map(test.onFail);
        map(test.onNaN);
        test.falseNext = test.onFalse == static_cast<int32_t>(laid.size()) + 1;
      }
      laid.push_back(test);
    }
    for (auto i = static_cast<int32_t>(laid.size()) - 1; i >= 0; --i) {
      Test &test = laid[static_cast<std::size_t>(i)];
      test.last = i;
      if ((test.step == Step::Read || test.step == Step::Text) && test.falseNext) {
        const Test &next = laid[static_cast<std::size_t>(i) + 1];
        if (next.step == test.step && next.read == test.read) test.last = next.last;
      }
      if (test.step == Step::Text)
        test.shortRun = test.literal.bytes <= sizeof(uint64_t) &&
                        (test.last == i || laid[static_cast<std::size_t>(i) + 1].shortRun);
    }
    tests.swap(laid);
    // The tests stay where they are from here on: where each goes on, as addresses, and the read
    // and text tests by what is known of their read.
    Test *base = tests.data();
    for (Test &test : tests) {
      test.end = base + test.last;
      if (test.step == Step::Take || test.step == Step::None || test.step == Step::Result) continue;
      test.ifTrue = base + test.onTrue;
      test.ifFalse = base + test.onFalse;
      test.ifFail = base + test.onFail;
      test.ifNaN = base + test.onNaN;
      if (test.step == Step::Read && test.known != kCheck)
        test.step = test.known == kMade ? Step::ReadMade : Step::ReadFresh;
      if (test.step == Step::Text && test.known != kCheck)
        test.step = test.known == kMade ? Step::TextMade : Step::TextFresh;
      if (test.step >= Step::AddNumber && test.step <= Step::DivideNumber && test.known == kMade)
        test.step = static_cast<Step>(static_cast<int>(test.step) - static_cast<int>(Step::AddNumber) +
                                      static_cast<int>(Step::AddNumberMade));
    }
  }
  // Settles for each read and text test whether its read is certainly made already on every way
  // that reaches it, or certainly not. A test is added after those it goes on at, so one pass from
  // the last added (the entry) meets each test after every test that leads to it. Made: the reads
  // certainly made on the way in; tried: those perhaps made.
  void Settle(int32_t entry) {
    const std::size_t count = tests.size(), words = (code.reads.size() + 63) / 64;
    if (words == 0 || count * words > kSettleWords) return;
    std::vector<uint64_t> must(count * words, ~uint64_t{0}), may(count * words, 0);
    std::vector<uint64_t> made(words), failed(words), tried(words);
    std::fill_n(must.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(entry) * words), words, 0);
    const auto index = [&](const Read *read) { return static_cast<std::size_t>(read - code.reads.data()); };
    const auto add = [](std::vector<uint64_t> &set, std::size_t read) { set[read / 64] |= uint64_t{1} << (read % 64); };
    const auto has = [](const uint64_t *set, std::size_t read) { return (set[read / 64] >> (read % 64)) & 1; };
    const auto knownOf = [&](const uint64_t *certainly, const uint64_t *perhaps, std::size_t read) {
      return has(certainly, read) ? kMade : has(perhaps, read) ? kCheck : kFresh;
    };
    for (std::size_t i = count; i-- > 0;) {
      Test &test = tests[i];
      const uint64_t *in = &must[i * words], *perhaps = &may[i * words];
      // Made when the test goes on with its value, when it goes on without, perhaps made.
      std::copy_n(in, words, made.begin());
      std::copy_n(in, words, failed.begin());
      std::copy_n(perhaps, words, tried.begin());
      switch (test.step) {
      case Step::Take:
      case Step::None:
      case Step::Result: continue;
      case Step::Read:
      case Step::Text:
      case Step::AddNumber:
      case Step::SubtractNumber:
      case Step::MultiplyNumber:
      case Step::DivideNumber:
        test.known = knownOf(made.data(), tried.data(), index(test.read));
        for (auto *set : {&made, &failed, &tried}) add(*set, index(test.read));
        break;
      case Step::AddRead:
      case Step::SubtractRead:
      case Step::MultiplyRead:
      case Step::DivideRead: // the other read is not made when the first has no value
        test.known = knownOf(made.data(), tried.data(), index(test.read));
        for (auto *set : {&made, &failed, &tried}) add(*set, index(test.read));
        test.knownOther = knownOf(made.data(), tried.data(), index(test.other));
        for (auto *set : {&made, &tried}) add(*set, index(test.other));
        break;
      default: // a program run to its end made all its reads; one abandoned, some
        for (int32_t at = test.from; at < test.to; ++at) {
          const Instruction &in = code.program[static_cast<std::size_t>(at)];
          if (in.op == Op::ReadNumber || in.op == Op::ReadText || in.op == Op::CompareRead ||
              in.op == Op::CompareReadText)
            for (auto *set : {&made, &tried}) add(*set, static_cast<std::size_t>(in.index));
        }
        break;
      }
      for (const int32_t target : {test.onTrue, test.onFalse, test.onNaN, test.onFail}) {
        if (target < 0 || static_cast<std::size_t>(target) >= i) { // never: the pass would not hold
          for (Test &each : tests) each.known = each.knownOther = kCheck;
          return;
        }
        const std::size_t at = static_cast<std::size_t>(target) * words;
        const std::vector<uint64_t> &out = target == test.onFail ? failed : made;
        for (std::size_t w = 0; w < words; ++w) {
          must[at + w] &= out[w];
          may[at + w] |= tried[w];
        }
      }
    }
  }
  // The entry of the code.
  int32_t Code(const std::vector<BranchOf> &branches, bool bare) {
    if (bare) {
      Test result(Step::Result);
      result.to = static_cast<int32_t>(code.program.size()) - 1;
      return Add(result);
    }
    int32_t next = Add(Test(Step::None));
    for (auto b = branches.rbegin(); b != branches.rend(); ++b) {
      Test take(Step::Take);
      take.number = b->value;
      const int32_t taken = Add(take);
      next = b->test < 0 ? taken : Plan(b->test, taken, next, next, next, true);
    }
    return next;
  }
};

// Where a test goes on when it is false: the next test, without waiting for the target's load.
inline const Test *WhenFalse(const Test *test) {
  if (__builtin_expect_with_probability(test->falseNext, 1, 0.999)) return test + 1;
  return test->ifFalse;
}

// Whether the relation of a number test holds for a (not NaN).
inline bool Holds(const Esel_Code *code, bool exact, const Test &test, double a) {
  return exact ? ((a >= test.lo) & (a <= test.hi)) != test.outside
               : (test.orders & OrderOf(code, a, test.number)) != 0 &&
                     (test.ordersAlso & OrderOf(code, a, test.numberAlso)) != 0;
}

// Where a number test goes on with its operand a.
inline const Test *Decide(const Esel_Code *code, bool exact, const Test *test, double a) {
  if (std::isnan(a)) return test->ifFail;
  return Holds(code, exact, *test, a) ? test->ifTrue : WhenFalse(test);
}

// The arithmetic of a test on a read (finite: else it has no value), then where the test goes on.
template <Op op>
[[gnu::always_inline]] inline const Test *Calculate(const Esel_Code *code, bool exact, const Test *test, double a,
                                                   double b) {
  double c;
  if constexpr (op == Op::Add) c = a + b;
  else if constexpr (op == Op::Subtract) c = a - b;
  else if constexpr (op == Op::Multiply) c = a * b;
  else c = a / b; // by zero: an infinity or NaN, so no value
  if (!std::isfinite(c)) return test->ifFail;
  return Holds(code, exact, *test, c) ? test->ifTrue : WhenFalse(test);
}

// Whether a read of a test has a value, made now unless it is certainly made already.
inline bool Made(Esel_Code *code, Read &read, uint8_t known, int32_t row) {
  return known == kMade ? read.ok : Fetch(code, read, row);
}

// A number read without a value holds NaN, which the arithmetic carries into a result that is not
// finite: a read made already needs no look at whether it has a value.
template <Op op, bool made>
[[gnu::always_inline]] inline const Test *WithNumber(Esel_Code *code, bool exact, const Test *test, int32_t row) {
  if (!made && !Fetch(code, *test->read, row)) return test->ifFail;
  return Calculate<op>(code, exact, test, test->read->number, test->operand);
}

template <Op op>
[[gnu::always_inline]] inline const Test *WithRead(Esel_Code *code, bool exact, const Test *test, int32_t row) {
  if (!Made(code, *test->read, test->known, row) || !Made(code, *test->other, test->knownOther, row))
    return test->ifFail;
  return Calculate<op>(code, exact, test, test->read->number, test->other->number);
}

// Runs tests of one read that follow each other while false, from `test` to the run's last: where
// the first that holds leads, or where the last leads when it is false.
template <class Holding> inline const Test *RunOfOneRead(const Test *test, Holding holds) {
  for (const Test *last = test->end;; ++test) {
    if (holds(*test)) return test->ifTrue;
    if (test == last) return WhenFalse(test);
  }
}

// Runs the tests; false when no value is produced. Exact: numbers are compared as they are (no
// places are set).
template <bool exact> bool Run(Esel_Code *code, int32_t row, double *value) {
  ++code->stamp;
  for (const Test *test = code->tests.data();;) {
    switch (test->step) {
    case Step::Read: // a read without a value holds NaN
      if (test->read->stamp == code->stamp) goto number;
      [[fallthrough]];
    case Step::ReadFresh:
      LoadNumber(code, *test->read, row);
      [[fallthrough]];
    case Step::ReadMade:
    number: {
      const double a = test->read->number;
      test = std::isnan(a) ? test->ifFail : RunOfOneRead(test, [&](const Test &t) { return Holds(code, exact, t, a); });
      break;
    }
    case Step::AddNumber: test = WithNumber<Op::Add, false>(code, exact, test, row); break;
    case Step::SubtractNumber: test = WithNumber<Op::Subtract, false>(code, exact, test, row); break;
    case Step::MultiplyNumber: test = WithNumber<Op::Multiply, false>(code, exact, test, row); break;
    case Step::DivideNumber: test = WithNumber<Op::Divide, false>(code, exact, test, row); break;
    case Step::AddNumberMade: test = WithNumber<Op::Add, true>(code, exact, test, row); break;
    case Step::SubtractNumberMade: test = WithNumber<Op::Subtract, true>(code, exact, test, row); break;
    case Step::MultiplyNumberMade: test = WithNumber<Op::Multiply, true>(code, exact, test, row); break;
    case Step::DivideNumberMade: test = WithNumber<Op::Divide, true>(code, exact, test, row); break;
    case Step::AddRead: test = WithRead<Op::Add>(code, exact, test, row); break;
    case Step::SubtractRead: test = WithRead<Op::Subtract>(code, exact, test, row); break;
    case Step::MultiplyRead: test = WithRead<Op::Multiply>(code, exact, test, row); break;
    case Step::DivideRead: test = WithRead<Op::Divide>(code, exact, test, row); break;
    case Step::Operand: {
      double a;
      test = Compute(code, test->from, test->to, row, &a) ? Decide(code, exact, test, a) : test->ifFail;
      break;
    }
    case Step::Text:
      if (test->read->stamp == code->stamp) goto text;
      [[fallthrough]];
    case Step::TextFresh:
      LoadText(code, *test->read, row);
      [[fallthrough]];
    case Step::TextMade:
    text: {
      if (!test->read->ok) {
        test = test->ifFail;
        break;
      }
      const char *text = test->read->text.data();
      if (test->shortRun) {
        const uint64_t word = KeyOf(text);
        test = RunOfOneRead(test, [&](const Test &t) {
          return ((word & t.literal.mask) - t.keyLo <= t.keySpan) != t.outside;
        });
      } else {
        test = RunOfOneRead(test, [&](const Test &t) { return (t.orders & TextOrder(text, t.literal)) != 0; });
      }
      break;
    }
    case Step::Value: {
      double a;
      test = !Compute(code, test->from, test->to, row, &a) ? test->ifFail
             : std::isnan(a)                               ? test->ifNaN
             : a != 0                                      ? test->ifTrue
                                                           : WhenFalse(test);
      break;
    }
    case Step::Take: *value = test->number; return true;
    case Step::None: return false;
    case Step::Result: {
      double a;
      if (!Compute(code, test->from, test->to, row, &a) || std::isnan(a)) return false;
      *value = a;
      return true;
    }
    default: __builtin_unreachable();
    }
  }
}

} // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------
// Selections

Esel_Selection *esel_SelectionCreate(int32_t count) try {
  if (count < 0) return nullptr;
  auto *selection = static_cast<Esel_Selection *>(emsc_HeapMalloc(BlockSize(count))); // zero-filled
  if (selection) selection->count = count;
  return selection;
} TAVIRON_GUARD_QUIET(nullptr)

void esel_SelectionDestroy(Esel_Selection *selection) try { emsc_HeapFree(selection); } TAVIRON_GUARD_QUIET_VOID

int32_t esel_SelectionCopy(const Esel_Selection *source, Esel_Selection **target) try {
  if (!target) return -1;
  Esel_Selection *copy = nullptr;
  if (source) {
    if (source->count < 0) return -1;
    const std::size_t size = BlockSize(source->count);
    copy = static_cast<Esel_Selection *>(emsc_HeapMalloc(size));
    if (!copy) return -1;
    std::memcpy(copy, source, size);
  }
  emsc_HeapFree(*target);
  *target = copy;
  return 0;
} TAVIRON_GUARD_QUIET(-1)

int32_t esel_SelectionSet(Esel_Selection *selection, int32_t bit) try {
  if (!InRange(selection, bit)) return -1;
  Words(selection)[bit / kWordBits] |= uint32_t{1} << (bit % kWordBits);
  return 0;
} TAVIRON_GUARD_QUIET(-1)

int32_t esel_SelectionClear(Esel_Selection *selection, int32_t bit) try {
  if (!InRange(selection, bit)) return -1;
  Words(selection)[bit / kWordBits] &= ~(uint32_t{1} << (bit % kWordBits));
  return 0;
} TAVIRON_GUARD_QUIET(-1)

int32_t esel_SelectionIsSet(const Esel_Selection *selection, int32_t bit) try {
  if (!InRange(selection, bit)) return 0;
  return (Words(selection)[bit / kWordBits] >> (bit % kWordBits)) & 1u;
} TAVIRON_GUARD_QUIET(0)

int32_t esel_SelectionCount(const Esel_Selection *selection) try {
  if (!selection || selection->count <= 0) return 0;
  const uint32_t *words = Words(selection);
  int32_t count = 0;
  for (std::size_t i = 0, n = WordCount(selection->count); i < n; ++i) count += std::popcount(words[i]);
  return count;
} TAVIRON_GUARD_QUIET(0)

int32_t esel_SelectionNext(const Esel_Selection *selection, int32_t start) try {
  if (!selection) return -1;
  if (start < 0) start = 0;
  if (start >= selection->count) return -1;
  const uint32_t *words = Words(selection);
  std::size_t w = static_cast<std::size_t>(start / kWordBits);
  uint32_t bits = words[w] & (~uint32_t{0} << (start % kWordBits));
  for (const std::size_t n = WordCount(selection->count);;) {
    if (bits) {
      const int64_t bit = static_cast<int64_t>(w) * kWordBits + std::countr_zero(bits);
      return bit < selection->count ? static_cast<int32_t>(bit) : -1;
    }
    if (++w >= n) return -1;
    bits = words[w];
  }
} TAVIRON_GUARD_QUIET(-1)

int32_t esel_SelectionFirst(const Esel_Selection *selection) try { return esel_SelectionNext(selection, 0); }
TAVIRON_GUARD_QUIET(-1)

int32_t esel_SelectionWrite(const Esel_Selection *selection, const char *path, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!selection || selection->count < 0) {
    lower::Report(err, kWrite, 1, "Invalid selection");
    return -1;
  }
  if (!path || !*path) {
    lower::Report(err, kWrite, 2, "Invalid file name");
    return -1;
  }
  const std::size_t words = WordCount(selection->count);
  std::vector<unsigned char> bytes(kFileHeader + 4 * words);
  std::memcpy(bytes.data(), ESEL_FILE_MAGIC, 4);
  PutWord(&bytes[4], static_cast<uint32_t>(selection->count));
  PutWord(&bytes[8], static_cast<uint32_t>(esel_SelectionCount(selection)));
  for (std::size_t i = 0; i < words; ++i) PutWord(&bytes[kFileHeader + 4 * i], Words(selection)[i]);
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
    lower::Report(err, kWrite, 1, "Invalid selection");
    return -1;
  }
  // Written beside the file under a temporary name, then renamed over it.
  const std::string text(path);
  const std::size_t slash = text.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
  lower::CalleeReport inner;
  char *scratch = efio_TempName(directory.c_str(), "esel", &inner);
  if (!scratch) {
    lower::ReportCallee(err, inner, kWrite, 3, "efio_TempName");
    return -1;
  }
  const std::string temporary(scratch);
  emsc_HeapFree(scratch);
  FILE *file = efio_Open(temporary.c_str(), "wb", &inner);
  if (!file) {
    lower::ReportCallee(err, inner, kWrite, 4, "efio_Open");
    return -1;
  }
  const bool written = efio_WriteSeq(file, bytes.data(), static_cast<int32_t>(bytes.size()), &inner) ==
                       static_cast<int32_t>(bytes.size());
  bool ok = written && efio_Flush(file, &inner) == 0 && ::fsync(::fileno(file)) == 0;
  ok = efio_Close(file, ok ? &inner : nullptr) == 0 && ok;
  if (ok && efio_FileNameChange(temporary.c_str(), path, 0, &inner) != 0) ok = false;
  if (!ok) {
    std::remove(temporary.c_str());
    lower::ReportChained(err, inner, kWrite, 5, "Unable to write %s", path);
    return -1;
  }
  lower::RemoveStaleTemporaries(text);
  return 0;
} TAVIRON_GUARD(err, -1)

Esel_Selection *esel_SelectionRead(const char *path, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!path || !*path) {
    lower::Report(err, kRead, 1, "Invalid file name");
    return nullptr;
  }
  lower::CalleeReport inner;
  FILE *file = lower::OpenRegularInput(path, "rb", &inner);
  if (!file) {
    lower::ReportCallee(err, inner, kRead, 2, "efio_Open");
    return nullptr;
  }
  struct Closer {
    FILE *file;
    ~Closer() { efio_Close(file, nullptr); }
  } closer{file};
  unsigned char header[kFileHeader];
  if (efio_ReadSeq(file, header, kFileHeader, &inner) != kFileHeader ||
      std::memcmp(header, ESEL_FILE_MAGIC, 4) != 0) {
    lower::Report(err, kRead, 3, "%s is not a selection file", path);
    return nullptr;
  }
  const auto count = static_cast<int32_t>(GetWord(&header[4]));
  const auto set = static_cast<int32_t>(GetWord(&header[8]));
  if (count < 0 || set < 0 || set > count) {
    lower::Report(err, kRead, 4, "Corrupt selection file %s: count %d, set bits %d", path, count, set);
    return nullptr;
  }
  // The file's size must be the count's before anything is allocated for it.
  const std::size_t words = WordCount(count);
  const int64_t size = efio_FileSizeGet(path, nullptr);
  if (size != static_cast<int64_t>(kFileHeader + 4 * words)) {
    lower::Report(err, kRead, 5, "Truncated or corrupt selection file %s: %lld bytes for %d bits", path,
                  static_cast<long long>(size), count);
    return nullptr;
  }
  lower::Owned<Esel_Selection, esel_SelectionDestroy> selection(esel_SelectionCreate(count));
  if (!selection) {
    lower::Report(err, kRead, 6, "Out of memory for a selection of %d bits", count);
    return nullptr;
  }
  std::vector<unsigned char> bytes(4 * words);
  if (words && efio_ReadSeq(file, bytes.data(), static_cast<int32_t>(bytes.size()), &inner) !=
                   static_cast<int32_t>(bytes.size())) {
    lower::Report(err, kRead, 5, "Truncated or corrupt selection file %s: %lld bytes for %d bits", path,
                  static_cast<long long>(size), count);
    return nullptr;
  }
  uint32_t *bits = Words(selection.get());
  for (std::size_t i = 0; i < words; ++i) bits[i] = GetWord(&bytes[4 * i]);
  const int32_t tail = count % kWordBits;
  if ((tail && (bits[words - 1] >> tail)) || esel_SelectionCount(selection.get()) != set) {
    lower::Report(err, kRead, 7, "Inconsistent selection file %s", path);
    return nullptr;
  }
  return selection.release();
} TAVIRON_GUARD(err, nullptr)

// ---------------------------------------------------------------------------------------------
// Code

Esel_Code *esel_CodeParse(Edlm_List *objects, const char *source, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!source) {
    lower::Report(err, kParse, 1, "Invalid input source");
    return nullptr;
  }
  Compiler compiler;
  compiler.scanner.base.next = ScanNext;
  compiler.scanner.base.close = ScanClose;
  compiler.scanner.compiler = &compiler;
  compiler.text = source;
  compiler.size = std::strlen(source);
  compiler.objects = objects;
  if (objects) {
    compiler.objectCount = edlm_CountList(objects, nullptr);
    if (compiler.objectCount < 0) compiler.objectCount = 0;
  }
  lower::CalleeReport inner;
  if (!elex_Parse(&kGrammar, &compiler, ScanOpen, source, nullptr, &compiler, 0, &inner)) {
    if (compiler.reported)
      lower::ReportCallee(err, inner, kParse, 2, "elex_Parse");
    else
      lower::ReportChained(err, inner, kParse, 10, "Unable to compile the selection code at character %d",
                           compiler.last);
    return nullptr;
  }
  lower::HeapPtr<Esel_Code> code(lower::HeapNew<Esel_Code>());
  if (!code) {
    lower::Report(err, kParse, 11, "Out of memory for the selection code");
    return nullptr;
  }
  code->objects = objects;
  code->stack.resize(static_cast<std::size_t>(compiler.maxDepth) + 1);
  code->program = std::move(compiler.program);
  code->literals = std::move(compiler.literals);
  code->reads = std::move(compiler.reads);
  for (Instruction &in : code->program)
    if (in.op == Op::Text || in.op == Op::CompareReadText)
      in.text = code->literals[static_cast<std::size_t>(in.literal)].c_str();
  Planner planner{*code, compiler.nodes, code->tests};
  const int32_t entry = planner.Code(compiler.branches, compiler.bare);
  planner.Settle(entry);
  planner.Layout(entry); // the entry is the first test
  return code.release();
} TAVIRON_GUARD(err, nullptr)

int32_t esel_CodeSetFuzzyPlaces(Esel_Code *code, int32_t places) try {
  if (!code || places < -1) return -1;
  code->places = places;
  code->scale = places >= 0 ? std::pow(10.0, places) : 1;
  return 0;
} TAVIRON_GUARD_QUIET(-1)

int32_t esel_CodeEvaluate(Esel_Code *code, double *value, int32_t, int32_t, int32_t row, int32_t *produced) try {
  if (!code || !value || !produced) return -1;
  *value = 0;
  *produced = (code->places < 0 ? Run<true>(code, row, value) : Run<false>(code, row, value)) ? 1 : 0;
  if (!*produced) *value = 0;
  return 0;
} TAVIRON_GUARD_QUIET(-1)

void esel_CodeDelete(Esel_Code *code) try { lower::HeapDelete(code); } TAVIRON_GUARD_QUIET_VOID

} // extern "C"
