// Compiled selection code against a reference evaluator: random sources of the whole language, run
// on rows with values that fail, NaN, infinities, zeros and texts that are equal, prefixes of each
// other or Latin-1, give the same value, the same "no value" and the same calls of the value
// functions, in the same order, as the stack program the code was first run as.
#include "esel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "edlm.h"
#include "emsc.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::Chain;
using taviron::testing::ErrorSlot;

constexpr int32_t kTextRoom = 1024; // the room a string value function is handed first
constexpr size_t kTextLimit = size_t{1} << 20; // the largest room a long text is asked for with
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------------------------
// Rows and their value functions, which log each call.

struct Cell {
  // False makes the value function return 0, which means no value; the number or text kept here is
  // then never handed out.
  bool ok = true;
  double number = 0;
  std::string text;
};

// The value functions get this object through their data pointer, so the log in calls is shared by
// the reference and the compiled code. It has to be cleared before each run whose calls are to be
// compared.
struct Rows {
  std::vector<std::vector<Cell>> cells; // [row][column]
  std::vector<std::pair<int32_t, int32_t>> calls; // (row, column) in call order
};

// The call is logged before ok is looked at, so a failing read counts as a call too. Row and
// column index the cells unchecked and must lie inside them.
int32_t NumberOf(void *data, int32_t row, int32_t column, double *number) {
  auto *rows = static_cast<Rows *>(data);
  rows->calls.emplace_back(row, column);
  const Cell &cell = rows->cells[static_cast<size_t>(row)][static_cast<size_t>(column)];
  if (!cell.ok) {
    *number = 12345; // written, yet no value
    return 0;
  }
  *number = cell.number;
  return 1;
}

// Each call is logged, and a long text is asked for again with more room, so one read of a text
// can add several equal entries to the log.
int32_t TextOf(void *data, int32_t row, int32_t column, char *buffer, int32_t size) {
  auto *rows = static_cast<Rows *>(data);
  rows->calls.emplace_back(row, column);
  const Cell &cell = rows->cells[static_cast<size_t>(row)][static_cast<size_t>(column)];
  if (!cell.ok) {
    // The buffer is filled although the read fails, so code that used it without looking at the
    // return value would compare with this text. strncpy fills the rest of the room with zeros, so
    // it is terminated.
    std::strncpy(buffer, "stale", static_cast<size_t>(size));
    return 0;
  }
  // Unterminated when the text fills the room; what follows a shorter text is left as it was.
  const size_t n = std::min(cell.text.size() + 1, static_cast<size_t>(size));
  std::memcpy(buffer, cell.text.c_str(), n);
  return 1;
}

// Objects: N0, N1, N2 numbers (columns 0 to 2), T0, T1 texts (columns 3 and 4).
constexpr int32_t kNumbers = 3, kTexts = 2;
// The position of a name is its column: MakeObjects and Generator::Name both index by it, and the
// texts have to follow the kNumbers numbers.
const char *const kObjectNames[] = {"N0", "N1", "N2", "T0", "T1"};

// ---------------------------------------------------------------------------------------------
// The reference: the stack program as the code was compiled and run before it was laid out as
// tests. Instructions in postfix order; a value that cannot be produced skips to the end of its
// branch; the left operands of a chain of ands a branch tests end its run when they give 0.

enum class Op : uint8_t {
  // Add to Divide must stay next to each other in this order: Generator::Number picks one by its
  // distance from Add, and Generator::Write finds the sign in a table by the same distance.
  Number, Text, ReadNumber, ReadText, Negate, Add, Subtract, Multiply, Divide, Compare, CompareText,
  CompareRead, CompareReadText, And, Or, Not, Branch, Default, Result,
};
// The order matches the table of signs in Generator::Write, and Generator::Comparison draws a
// relation as a number from 0 to 5.
enum Relation : int32_t { kEqual, kNotEqual, kLess, kLessEqual, kGreater, kGreaterEqual };

// Which fields count depends on op. The value a Branch or Default yields is in number; a Compare
// or CompareText keeps its relation in index, while the two forms fused with a read need index for
// the read and keep it in relation.
struct Instruction {
  Op op;
  int32_t index = 0;
  double number = 0;
  // Points into Reference::literals and is set by Finish; until then the text is known by its
  // place in literal.
  const char *text = nullptr;
  int32_t relation = 0;
  int32_t literal = 0;
  // For an And, the place of the first instruction of its right operand; the left operand
  // therefore ends one place before it.
  int32_t right = 0;
  // The place where the run goes on when this instruction leaves 0. Zero means no exit, which is
  // free for that because an exit lies behind a Branch and so is at least 1.
  int32_t exit = 0;
};

// Built once per source: Emit and EmitCompare append the program, Finish then resolves the texts,
// and Run evaluates one row at a time. The rows, places and scale must be set before Run.
struct Reference {
  struct Read {
    int32_t column = 0;
    bool isText = false;
    // Equal to Reference::stamp when the column was already read in this run. Run raises that
    // counter before it starts, so the 0 here never passes for a read already made.
    uint64_t stamp = 0;
    bool ok = false;
    double number = 0;
    // One byte more than the room the value function is told of, so that a terminator can be put
    // behind a text that fills the room.
    std::vector<char> text = std::vector<char>(kTextRoom + 1);
  };
  // Nothing records which member is live; the instructions have to agree on it, as a comparison of
  // texts does with the two pushes before it.
  union Slot {
    double number;
    const char *text;
  };
  std::vector<Instruction> program;
  std::vector<std::string> literals;
  std::vector<Read> reads;
  // While the program is built, the place of the first instruction of each operand now waiting on
  // the stack. A binary operation drops the last entry, and the start of its left operand becomes
  // the start of the result.
  std::vector<int32_t> starts;
  // The size is fixed and pushes are not checked, so an expression may not hold more than 256
  // operands at once. The shallow trees generated here stay far below that.
  std::vector<Slot> stack = std::vector<Slot>(256);
  uint64_t stamp = 0;
  // The number of decimal places numbers are compared with; below zero they are compared exactly.
  int32_t places = -1;
  double scale = 1;
  Rows *rows = nullptr;

  // A column gets one entry however often the source names it, so all its uses share one value and
  // one read per row.
  int32_t ReadOf(int32_t column) {
    for (size_t r = 0; r < reads.size(); ++r)
      if (reads[r].column == column) return static_cast<int32_t>(r);
    Read read;
    read.column = column;
    read.isText = column >= kNumbers;
    reads.push_back(read);
    return static_cast<int32_t>(reads.size() - 1);
  }
  // The effect is the change in stack height: 1 for a push, 0 for an operation on the top, -1 for
  // one that uses up a value. For two fused comparisons joined by an and, starts is [0, 1] when
  // the And arrives at place 2; its right becomes 1 and starts shrinks to [0].
  void Emit(Op op, int32_t effect, int32_t index = 0, double number = 0) {
    Instruction in{op, index, number};
    if (op == Op::Text) in.literal = index;
    const auto at = static_cast<int32_t>(program.size());
    if (effect > 0) starts.push_back(at);
    if (effect < 0 && !starts.empty()) {
      if (op == Op::And) in.right = starts.back();
      starts.pop_back();
    }
    if (op == Op::Branch) SkipUntakenBranch(at);
    program.push_back(in);
  }
  // Joins a read and the constant right after it into one instruction, as in N0 < 5. In postfix
  // order the last instruction of an operand is its root, so a read just before the constant is
  // the whole left operand. N0 + N1 < 5 has an Add there and 5 < N0 ends in the read, so both stay
  // separate.
  void EmitCompare(bool texts, int32_t relation) {
    const size_t n = program.size();
    const Op constant = texts ? Op::Text : Op::Number;
    const Op read = texts ? Op::ReadText : Op::ReadNumber;
    if (n >= 2 && program[n - 1].op == constant && program[n - 2].op == read) {
      Instruction &fused = program[n - 2];
      fused.op = texts ? Op::CompareReadText : Op::CompareRead;
      fused.number = program[n - 1].number;
      fused.literal = program[n - 1].literal;
      fused.relation = relation;
      program.pop_back();
      // The fused instruction stands where the read stood, so the start of the left operand
      // remains valid and just that of the constant goes.
      starts.pop_back();
      return;
    }
    Emit(texts ? Op::CompareText : Op::Compare, -1, relation);
  }
  // Walks from the last And down its left operands. For (a and b) and c with one instruction each,
  // the places are a 0, b 1, And 2, c 3, And 4, Branch 5: first And 2 and then a get the exit 6.
  // In a and (b and c) a alone gets one, because the walk does not enter right operands.
  void SkipUntakenBranch(int32_t branch) {
    for (int32_t end = branch - 1; end >= 0 && program[static_cast<size_t>(end)].op == Op::And;) {
      const int32_t left = program[static_cast<size_t>(end)].right - 1;
      if (left < 0) break;
      program[static_cast<size_t>(left)].exit = branch + 1;
      end = left;
    }
  }
  // Has to run after the last literal was added: a growing vector moves its strings, and pointers
  // taken earlier would dangle.
  void Finish() {
    for (Instruction &in : program)
      if (in.op == Op::Text || in.op == Op::CompareReadText) in.text = literals[static_cast<size_t>(in.literal)].c_str();
  }

  // With two places 1.004 and 1 become 100.4 and 100, both round to 100 and count as equal. If
  // scaling overflows, as 1e308 does with two places, both numbers are compared as they are. NaN
  // would come out as equal, so callers must sort it out first.
  int32_t Order(double a, double b) const {
    if (places >= 0) {
      const double sa = a * scale, sb = b * scale;
      if (std::isfinite(sa) && std::isfinite(sb)) {
        a = std::round(sa);
        b = std::round(sb);
      }
    }
    return a < b ? -1 : a > b ? 1 : 0;
  }
  static bool Holds(int32_t relation, int32_t order) {
    switch (relation) {
    case kEqual: return order == 0;
    case kNotEqual: return order != 0;
    case kLess: return order < 0;
    case kLessEqual: return order <= 0;
    case kGreater: return order > 0;
    default: return order >= 0;
    }
  }
  bool Relate(int32_t relation, double a, double b) const { return Holds(relation, Order(a, b)); }
  // Calls the value function at the first use in a run and answers from the stored result
  // afterwards, also when that first read failed. A text buffer is thus not resized again within
  // the run, and pointers to it on the stack stay valid.
  bool Fetch(Read &read, int32_t row) {
    if (read.stamp != stamp) {
      read.stamp = stamp;
      if (!read.isText) {
        read.number = 0;
        read.ok = NumberOf(rows, row, read.column, &read.number) != 0;
      } else {
        // The room starts at kTextRoom for every row; a text that reaches its last byte but one
        // is asked for again with twice the room, and past kTextLimit has no value.
        for (size_t room = kTextRoom;; room *= 2) {
          if (read.text.size() < room + 1) read.text.resize(room + 1);
          read.text[0] = '\0';
          read.ok = TextOf(rows, row, read.column, read.text.data(), static_cast<int32_t>(room)) != 0;
          read.text[room] = '\0';
          // Looks at the length since the value function does not say whether it cut the text. A
          // length of room - 1 may be a text that just fits, but is taken as full as well.
          if (!read.ok || std::strlen(read.text.data()) < room - 1) break;
          if (room >= kTextLimit) {
            read.ok = false;
            break;
          }
        }
      }
    }
    return read.ok;
  }
  // Returns false for a result that is not finite, so 1e308 * 10 has no value, and neither has
  // arithmetic on a NaN or infinity that was read. Negate does not pass through here and keeps
  // both.
  static bool Arithmetic(Op op, double a, double b, double *out) {
    switch (op) {
    case Op::Add: *out = a + b; break;
    case Op::Subtract: *out = a - b; break;
    case Op::Multiply: *out = a * b; break;
    default:
      // Negative zero equals 0 too, so dividing by it has no value either.
      if (b == 0) return false;
      *out = a / b;
      break;
    }
    return std::isfinite(*out);
  }
  static int Sign(int order) { return order < 0 ? -1 : order > 0 ? 1 : 0; }

  // Returns false for "no value" and leaves *value untouched then. A missing value in one branch
  // just means that branch is not taken; the branches after it still get their turn.
  bool Run(int32_t row, double *value) {
    ++stamp;
    size_t sp = 0;
    const size_t size = program.size();
    for (size_t i = 0; i < size; ++i) {
      const Instruction &in = program[i];
      bool ok = true;
      switch (in.op) {
      case Op::Number: stack[sp++].number = in.number; break;
      case Op::Text: stack[sp++].text = in.text; break;
      case Op::ReadNumber:
      case Op::ReadText: {
        Read &read = reads[static_cast<size_t>(in.index)];
        ok = Fetch(read, row);
        // The slot is pushed even when the read failed; the handling of a missing value at the end
        // of the loop throws the stack away.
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
        ok = Arithmetic(in.op, stack[sp - 1].number, stack[sp].number, &stack[sp - 1].number);
        break;
      case Op::Compare: {
        --sp;
        const double a = stack[sp - 1].number, b = stack[sp].number;
        ok = !std::isnan(a) && !std::isnan(b);
        stack[sp - 1].number = ok && Relate(in.index, a, b) ? 1 : 0;
        break;
      }
      case Op::CompareRead: {
        Read &read = reads[static_cast<size_t>(in.index)];
        // A NaN is a successful read, but a comparison with it has no value. So not (N0 < 1) does
        // not hold for NaN, because Not is never reached.
        ok = Fetch(read, row) && !std::isnan(read.number);
        stack[sp++].number = ok && Relate(in.relation, read.number, in.number) ? 1 : 0;
        break;
      }
      case Op::CompareReadText: {
        Read &read = reads[static_cast<size_t>(in.index)];
        ok = Fetch(read, row);
        // strcmp compares bytes as unsigned, so Latin-1 letters sort behind z, and a prefix sorts
        // before the longer text.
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
        // Both operands have been evaluated by now, and a NaN on either side leaves no value even
        // where the other side would settle the answer: 1 or NaN has none.
        ok = !std::isnan(a) && !std::isnan(b);
        stack[sp - 1].number = (in.op == Op::And ? (a != 0 && b != 0) : (a != 0 || b != 0)) ? 1 : 0;
        break;
      }
      case Op::Not:
        ok = !std::isnan(stack[sp - 1].number);
        stack[sp - 1].number = stack[sp - 1].number == 0 ? 1 : 0;
        break;
      case Op::Branch: {
        const double condition = stack[--sp].number;
        // A bare number can be the condition. Anything but 0 takes the branch, except NaN, which
        // passes on to the next one.
        if (!std::isnan(condition) && condition != 0) {
          *value = in.number;
          return true;
        }
        break;
      }
      case Op::Default: *value = in.number; return true;
      case Op::Result: {
        const double result = stack[--sp].number;
        // Infinity is returned as a value; NaN, which a bare read can bring here, is not.
        if (std::isnan(result)) return false;
        *value = result;
        return true;
      }
      }
      if (ok) {
        // The exit is tested first because the stack is empty after an untaken Branch.
        // Instructions with an exit are left operands of an And and have just left a truth on top.
        // NaN is not equal to 0, so it goes on and fails in the And.
        if (in.exit && stack[sp - 1].number == 0) {
          sp = 0;
          // One less than the target, as the loop adds 1 before the next instruction.
          i = static_cast<size_t>(in.exit) - 1;
        }
        continue;
      }
      while (program[i].op != Op::Branch && program[i].op != Op::Result) ++i;
      // A failing instruction belongs to an expression that ends in a Branch or Result, so the
      // search stops there before it could meet a Default. At a Result the whole source has no
      // value; a Branch is stepped over, and the stack is cleared of operands left behind.
      if (program[i].op == Op::Result) return false;
      sp = 0;
    }
    // Reached by a conditional without a default when no branch was taken.
    return false;
  }
};

// ---------------------------------------------------------------------------------------------
// Random sources: a tree, written as source (brackets where the precedence needs them, and now
// and then where it does not) and compiled into the reference in the parser's order.

enum class Kind { Read, Number, Text, Negate, Arithmetic, Compare, And, Or, Not };

struct Expr {
  Kind kind;
  int32_t column = 0;    // Read: the object; texts from kNumbers on
  std::string spelling;  // Number: as written; Text: the text
  Op op = Op::Add;       // Arithmetic
  int32_t relation = 0;  // Compare
  std::vector<std::unique_ptr<Expr>> operands;
  // Looks at the root alone, which is enough: reads of text columns and literals are the only
  // texts, and every operation gives a number.
  bool isText() const { return (kind == Kind::Read && column >= kNumbers) || kind == Kind::Text; }
};

const char *const kNumberSpellings[] = {"0", "1", "2", "3", ".5", "1.004", "100", "1e308", "2.5e-3", "10", "0.0"};
// Texts of the literals and the rows: equal, prefixes of each other, around the word of eight
// bytes, Latin-1 (above 0x7f), a quote and a backslash, and longer than the first room and the second.
const std::vector<std::string> &Texts() {
  // With a first room of 1024, the text of 1023 characters already counts as full and is read
  // twice, like those of 1024, 1025 and 1030. The one of 2048 fills the second room as well and is
  // read at 1024, 2048 and 4096, which makes three logged calls.
  static const std::vector<std::string> texts = {
      "", "a", "ab", "abc", "road", "roads", "roa", "river", "abcdefg", "abcdefgh", "abcdefghi",
      "\xe9t\xe9", "\xe9", "\xff\xfe", "z", "A", "a\"b\\c", "the long name of a river",
      std::string(1023, 'x'), std::string(1024, 'x'), std::string(1030, 'x'), std::string(1024, 'x') + "y",
      std::string(2047, 'x') + "z",
  };
  return texts;
}

// Trees, spellings, places and rows all draw from this one sequence, so an added or dropped draw
// anywhere changes all that follows for the same seed.
struct Generator {
  std::mt19937 random;
  explicit Generator(uint32_t seed) : random(seed) {}
  // Gives 0 to n - 1, so n must be at least 1. How the distribution maps the engine's numbers is
  // left to the standard library, so a seed need not give the same sources with another one.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
  bool Chance(int inN) { return Pick(inN) == 0; }

  std::unique_ptr<Expr> Make(Kind kind) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    return e;
  }
  std::unique_ptr<Expr> TextValue() {
    if (Chance(3)) {
      auto e = Make(Kind::Text);
      e->spelling = Texts()[static_cast<size_t>(Pick(static_cast<int>(Texts().size())))];
      return e;
    }
    auto e = Make(Kind::Read);
    e->column = kNumbers + Pick(kTexts);
    return e;
  }
  // Both operands are texts or both are numbers, never mixed, which lets Emit judge the kind of
  // comparison by its first operand. A depth of 0 is fine: Number takes anything below 1 as a
  // leaf.
  std::unique_ptr<Expr> Comparison(int depth) {
    auto e = Make(Kind::Compare);
    e->relation = Pick(6);
    if (Chance(3)) {
      e->operands.push_back(TextValue());
      e->operands.push_back(TextValue());
    } else {
      // Mostly a read against a constant, the form compiled into one instruction.
      e->operands.push_back(Chance(3) ? Number(depth - 1) : Leaf());
      e->operands.push_back(Chance(3) ? Number(depth - 1) : Constant());
    }
    return e;
  }
  std::unique_ptr<Expr> Constant() {
    auto e = Make(Kind::Number);
    e->spelling = kNumberSpellings[Pick(static_cast<int>(std::size(kNumberSpellings)))];
    return e;
  }
  std::unique_ptr<Expr> Leaf() {
    if (Chance(4)) return Constant();
    auto e = Make(Kind::Read);
    e->column = Pick(kNumbers);
    return e;
  }
  // A truth: and, or, not over comparisons, and now and then a bare number.
  std::unique_ptr<Expr> Truth(int depth) {
    if (depth <= 0) return Chance(6) ? Leaf() : Comparison(0);
    switch (Pick(8)) {
    case 0:
    case 1: {
      auto e = Make(Kind::And);
      e->operands.push_back(Truth(depth - 1));
      e->operands.push_back(Truth(depth - 1));
      return e;
    }
    case 2:
    case 3: {
      auto e = Make(Kind::Or);
      e->operands.push_back(Truth(depth - 1));
      e->operands.push_back(Truth(depth - 1));
      return e;
    }
    case 4: {
      auto e = Make(Kind::Not);
      e->operands.push_back(Truth(depth - 1));
      return e;
    }
    // The depth is not lowered here, but the recursion still ends, since Number lowers it before
    // it calls itself or Truth.
    case 5: return Number(depth);
    default: return Comparison(depth);
    }
  }
  // A number: reads, constants, arithmetic, negation, and truths in brackets.
  std::unique_ptr<Expr> Number(int depth) {
    if (depth <= 0) return Leaf();
    switch (Pick(6)) {
    case 0:
    case 1: {
      auto e = Make(Kind::Arithmetic);
      e->op = static_cast<Op>(static_cast<int>(Op::Add) + Pick(4));
      e->operands.push_back(Number(depth - 1));
      // Every second right operand is a constant, which brings divisions by a written 0 or 0.0
      // among the sources.
      e->operands.push_back(Chance(2) ? Constant() : Number(depth - 1));
      return e;
    }
    case 2: {
      auto e = Make(Kind::Negate);
      e->operands.push_back(Number(depth - 1));
      return e;
    }
    case 3: return Truth(depth - 1);
    default: return Leaf();
    }
  }

  // A higher number binds tighter. Write compares these numbers to decide on brackets, so they
  // have to follow the grammar of the language; otherwise the source would mean another tree than
  // the reference runs.
  static int Precedence(const Expr &e) {
    switch (e.kind) {
    case Kind::Or: return 1;
    case Kind::And: return 2;
    case Kind::Not: return 3;
    case Kind::Compare: return 4;
    case Kind::Arithmetic: return e.op == Op::Add || e.op == Op::Subtract ? 5 : 6;
    case Kind::Negate: return 7;
    default: return 8;
    }
  }
  // Spells the same object as [N0], n0 or N0. The reference goes by column, so the parser must
  // find the same object for all three.
  std::string Name(int32_t column) {
    const std::string name = kObjectNames[column];
    switch (Pick(3)) {
    case 0: return "[" + name + "]";
    case 1: return std::string(1, static_cast<char>(name[0] + ('a' - 'A'))) + name.substr(1);
    default: return name;
    }
  }
  // The caller passes as need the lowest precedence that can stand there without brackets. Right
  // operands of arithmetic ask for one more than their parent: N0 - (N1 - 1) keeps its brackets,
  // as 5 is below 6, while (N0 - N1) - 1 is written without them.
  std::string Write(const Expr &e, int need) {
    static const char *const kRelations[] = {" == ", " != ", " < ", " <= ", " > ", " >= "};
    static const char *const kArithmetic[] = {" + ", " - ", " * ", " / "};
    const int own = Precedence(e);
    std::string s;
    switch (e.kind) {
    case Kind::Read: s = Name(e.column); break;
    case Kind::Number: s = e.spelling; break;
    case Kind::Text:
      s = "\"";
      // Quotes and backslashes get a backslash in front; Latin-1 bytes go in as they are.
      for (char c : e.spelling) s += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
      s += "\"";
      break;
    case Kind::Negate: s = "-" + Write(*e.operands[0], 7); break;
    case Kind::Arithmetic:
      s = Write(*e.operands[0], own) + kArithmetic[static_cast<int>(e.op) - static_cast<int>(Op::Add)] +
          Write(*e.operands[1], own + 1);
      break;
    case Kind::Compare: s = Write(*e.operands[0], 5) + kRelations[e.relation] + Write(*e.operands[1], 5); break;
    case Kind::And: s = Write(*e.operands[0], 2) + " and " + Write(*e.operands[1], 3); break;
    case Kind::Or: s = Write(*e.operands[0], 1) + " or " + Write(*e.operands[1], 2); break;
    case Kind::Not: s = "not " + Write(*e.operands[0], 3); break;
    }
    // The extra brackets, one time in eight, must not change the meaning. Names, numbers and texts
    // have precedence 8 and never get them.
    return own < need || (own < 8 && Chance(8)) ? "(" + s + ")" : s;
  }
};

// The reference's program for the expression, in the order the parser's actions emit it.
void Emit(Reference &ref, const Expr &e) {
  for (const auto &operand : e.operands) Emit(ref, *operand);
  switch (e.kind) {
  case Kind::Read: ref.Emit(e.isText() ? Op::ReadText : Op::ReadNumber, 1, ref.ReadOf(e.column)); break;
  case Kind::Number: ref.Emit(Op::Number, 1, 0, std::strtod(e.spelling.c_str(), nullptr)); break;
  case Kind::Text:
    ref.literals.push_back(e.spelling);
    ref.Emit(Op::Text, 1, static_cast<int32_t>(ref.literals.size() - 1));
    break;
  case Kind::Negate: ref.Emit(Op::Negate, 0); break;
  case Kind::Arithmetic: ref.Emit(e.op, -1); break;
  case Kind::Compare: ref.EmitCompare(e.operands[0]->isText(), e.relation); break;
  case Kind::And: ref.Emit(Op::And, -1); break;
  case Kind::Or: ref.Emit(Op::Or, -1); break;
  case Kind::Not: ref.Emit(Op::Not, 0); break;
  }
}

// A random row: numbers with zeros, negative zero, NaN, infinities and reads that fail; texts from
// the same list as the literals, and reads that fail.
std::vector<Cell> RandomRow(Generator &g) {
  // 0.996 and 1.004 both equal 1 when compared with two places but not with three, 1e308 overflows
  // when scaled or multiplied, and 5e-324 is the smallest number above zero.
  static const double kValues[] = {0, -0.0, 1, -1, 2, 3, .5, 1.004, 0.996, 100, 10, 1e308, -1e308, 2.5e-3,
                                   kNaN, kInf, -kInf, 5e-324};
  std::vector<Cell> row(static_cast<size_t>(kNumbers + kTexts));
  for (int32_t c = 0; c < kNumbers + kTexts; ++c) {
    Cell &cell = row[static_cast<size_t>(c)];
    cell.ok = !g.Chance(10);
    if (c < kNumbers)
      cell.number = kValues[g.Pick(static_cast<int>(std::size(kValues)))];
    else
      cell.text = Texts()[static_cast<size_t>(g.Pick(static_cast<int>(Texts().size())))];
  }
  return row;
}

// The list holds pointers, hence the address of the pointer in edlm_Add. The objects are on the
// heap and freed with the list by the tests; rows and the names are borrowed, so rows must outlive
// every evaluation.
Edlm_List *MakeObjects(Rows *rows) {
  Edlm_List *list = edlm_InitList(sizeof(void *), 5, nullptr);
  for (int32_t c = 0; c < kNumbers + kTexts; ++c) {
    auto *object = static_cast<Esel_ExpressionObject *>(emsc_HeapMalloc(sizeof(Esel_ExpressionObject)));
    object->name = kObjectNames[c];
    object->kind = c < kNumbers ? ESEL_OBJECT_NUMBER : ESEL_OBJECT_STRING;
    if (c < kNumbers)
      object->function.number = NumberOf;
    else
      object->function.string = TextOf;
    object->data = rows;
    object->column = c;
    edlm_Add(list, &object, nullptr);
  }
  return list;
}

std::string Describe(bool produced, double value) {
  return produced ? std::to_string(value) + (std::signbit(value) ? " (negative)" : "") : "no value";
}

// Compiles the source, sets the places on it and on the reference, then runs both over `count`
// random rows: the same value or "no value", and the same calls of the value functions.
void ExpectSameAsReference(Generator &g, Rows &rows, Edlm_List *objects, Reference &ref, const std::string &source,
                           int32_t places, int count) {
  ref.rows = &rows;
  ref.Finish();
  ErrorSlot err;
  const std::unique_ptr<Esel_Code, void (*)(Esel_Code *)> owned(esel_CodeParse(objects, source.c_str(), &err),
                                                               esel_CodeDelete);
  Esel_Code *code = owned.get();
  ASSERT_NE(code, nullptr) << source << "\n" << Chain(err);
  ref.places = places;
  ref.scale = ref.places >= 0 ? std::pow(10.0, ref.places) : 1;
  ASSERT_EQ(esel_CodeSetFuzzyPlaces(code, ref.places), 0);
  rows.cells.clear();
  for (int r = 0; r < count; ++r) rows.cells.push_back(RandomRow(g));
  for (int32_t r = 0; r < count; ++r) {
    rows.calls.clear();
    double want = 0;
    const bool wantProduced = ref.Run(r, &want);
    const auto wantCalls = rows.calls;
    rows.calls.clear();
    // Neither starting value can pass for a result: produced has to become 0 or 1, and got has to
    // be set to 0 when there is no value.
    double got = 7;
    int32_t produced = -1;
    // Having no value is not an error: the call must still return 0 and report it through
    // produced.
    ASSERT_EQ(esel_CodeEvaluate(code, &got, 0, 0, r, &produced), 0);
    // The signs are compared separately because -0.0 == 0. The reference never yields NaN, so ==
    // is enough for the rest.
    const bool same = produced == (wantProduced ? 1 : 0) &&
                      (!wantProduced ? got == 0 : got == want && std::signbit(got) == std::signbit(want));
    ASSERT_TRUE(same) << source << "\nplaces " << ref.places << ", row " << r << ": got "
                      << Describe(produced == 1, got) << ", want " << Describe(wantProduced, want);
    ASSERT_EQ(rows.calls, wantCalls) << source << "\nplaces " << ref.places << ", row " << r;
  }
}

// Sources of each shape: conditionals of one to six branches with a default or none (and branches
// after it), and bare expressions; each on rows that exercise every way of having no value.
TEST(EselReference, CompiledCodeMatchesTheStackProgram) {
  const struct {
    const char *shape;
    uint32_t seed;
    int sources;
    int depth;
    bool bare;
  } cases[] = {
      {"conditionals, shallow", 11, 300, 2, false},
      {"conditionals, nested", 23, 300, 4, false},
      {"bare expressions", 37, 200, 3, true},
  };
  constexpr int kRows = 48;
  Rows rows;
  Edlm_List *objects = MakeObjects(&rows);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shape);
    Generator g(c.seed);
    for (int n = 0; n < c.sources; ++n) {
      // A new one for each source, since the program, literals and reads only ever grow.
      Reference ref;
      std::string source;
      if (c.bare) {
        auto e = g.Number(c.depth);
        source = g.Write(*e, 1);
        Emit(ref, *e);
        ref.Emit(Op::Result, -1);
      } else {
        source = "conditional {";
        const int branches = 1 + g.Pick(6);
        for (int b = 0; b < branches; ++b) {
          // The value goes into the source and through strtod as the same text, so both sides
          // start from the same digits. "-0" gives negative zero, which the sign check then tells
          // from 0.
          const std::string value = std::string(g.Chance(3) ? "-" : "") + g.Constant()->spelling;
          if (b > 0) source += ",";
          // A default can come anywhere, also more than once. The reference stops at the first one
          // it reaches, yet the branches behind it are still written and must compile.
          if (g.Chance(5)) {
            source += " (default) " + value;
            ref.Emit(Op::Default, 0, 0, std::strtod(value.c_str(), nullptr));
            continue;
          }
          auto e = g.Truth(c.depth);
          source += " (" + g.Write(*e, 1) + ") " + value;
          Emit(ref, *e);
          ref.Emit(Op::Branch, -1, 0, std::strtod(value.c_str(), nullptr));
        }
        source += " }";
      }
      // One source in three is compared with 0 to 3 places, the others exactly.
      const int32_t places = g.Chance(3) ? g.Pick(4) : -1;
      ASSERT_NO_FATAL_FAILURE(ExpectSameAsReference(g, rows, objects, ref, source, places, kRows));
    }
  }
  edlm_FreeListAndContents(objects, emsc_FreePtrFunc);
}

// Conditionals where a read is made on some ways to a test and not on others: after a test of two
// reads whose first has no value (the second is not made), after a program abandoned part way (its
// later reads are not made), after the other side of an or, in runs of tests of one read, and where
// a bare number is NaN. Each runs with exact numbers and with places, on rows with failing reads.
TEST(EselReference, ReadsMadeOnSomeWaysOnly) {
  // Builds trees by hand. The generator serves just for Make, which draws nothing, so the order in
  // which C++ evaluates the nested arguments does not matter.
  struct Tree {
    Generator *g;
    std::unique_ptr<Expr> Read(int32_t column) {
      auto e = g->Make(Kind::Read);
      e->column = column;
      return e;
    }
    std::unique_ptr<Expr> Number(const char *spelling) {
      auto e = g->Make(Kind::Number);
      e->spelling = spelling;
      return e;
    }
    std::unique_ptr<Expr> Text(const char *text) {
      auto e = g->Make(Kind::Text);
      e->spelling = text;
      return e;
    }
    std::unique_ptr<Expr> Of(Kind kind, std::unique_ptr<Expr> a, std::unique_ptr<Expr> b = nullptr) {
      auto e = g->Make(kind);
      e->operands.push_back(std::move(a));
      if (b) e->operands.push_back(std::move(b));
      return e;
    }
    std::unique_ptr<Expr> Arithmetic(Op op, std::unique_ptr<Expr> a, std::unique_ptr<Expr> b) {
      auto e = Of(Kind::Arithmetic, std::move(a), std::move(b));
      e->op = op;
      return e;
    }
    std::unique_ptr<Expr> Compare(int32_t relation, std::unique_ptr<Expr> a, std::unique_ptr<Expr> b) {
      auto e = Of(Kind::Compare, std::move(a), std::move(b));
      e->relation = relation;
      return e;
    }
  };
  Generator g(41);
  Tree t{&g};
  const auto N = [&](int32_t c) { return t.Read(c); };
  const auto T = [&](int32_t c) { return t.Read(kNumbers + c); };
  const auto K = [&](const char *n) { return t.Number(n); };
  std::vector<std::pair<const char *, std::vector<std::unique_ptr<Expr>>>> cases;
  // Takes the branches by value and moves them one by one into the vector, in the order given,
  // because an initializer list would have to copy the unique_ptrs.
  const auto add = [&](const char *what, auto... branches) {
    std::vector<std::unique_ptr<Expr>> list;
    (list.push_back(std::move(branches)), ...);
    cases.emplace_back(what, std::move(list));
  };
  // When N0 has no value, the first test stops before N1 is read, and the second test is the first
  // to read it. When N0 has one, N1 was read already and must not be read again.
  add("the second read of a sum is not made when the first has no value",
      t.Compare(kLess, t.Arithmetic(Op::Add, N(0), N(1)), K("5")), t.Compare(kEqual, N(1), K("2")),
      t.Compare(kGreater, t.Arithmetic(Op::Divide, N(1), N(0)), K("1")), t.Compare(kLessEqual, N(0), K("1")));
  // A missing value is not a false one: not (N2 / 0.0 < 1) never takes its branch.
  add("division by zero has no value",
      t.Compare(kGreaterEqual, t.Arithmetic(Op::Divide, N(0), K("0")), K("0")),
      t.Compare(kLessEqual, t.Arithmetic(Op::Divide, N(0), N(1)), K("0")),
      t.Of(Kind::Not, t.Compare(kLess, t.Arithmetic(Op::Divide, N(2), K("0.0")), K("1"))),
      t.Of(Kind::Or, t.Compare(kGreater, t.Arithmetic(Op::Divide, N(1), N(2)), K("1")),
           t.Compare(kEqual, N(0), K("3"))));
  // If N0 is not 1, the exit jumps over N1 < 2, and the read of N1 falls to the second test.
  add("a read made on one side of an and only",
      t.Of(Kind::And, t.Compare(kEqual, N(0), K("1")), t.Compare(kLess, N(1), K("2"))),
      t.Compare(kGreater, N(1), K("0")), t.Compare(kGreater, t.Arithmetic(Op::Multiply, N(1), K("2")), K("3")));
  add("a read made on every way",
      t.Compare(kGreater, N(0), K("0")),
      t.Of(Kind::Or, t.Compare(kLess, N(0), K("1")), t.Compare(kEqual, N(1), K("3"))),
      t.Compare(kGreater, t.Arithmetic(Op::Multiply, N(0), K("2")), K("3")),
      t.Compare(kGreater, t.Arithmetic(Op::Add, N(0), N(1)), K("2")), t.Compare(kEqual, N(1), K("10")));
  // With N1 equal to 0 the division fails before N2 is read, so the second test makes that read.
  add("a program abandoned before its last read",
      t.Compare(kGreater, t.Arithmetic(Op::Multiply, t.Arithmetic(Op::Divide, N(0), N(1)), N(2)), K("1")),
      t.Compare(kEqual, N(2), K("0")), t.Compare(kLess, t.Arithmetic(Op::Subtract, N(2), N(1)), K("3")));
  add("texts made on some ways",
      t.Of(Kind::And, t.Compare(kEqual, T(0), t.Text("road")), t.Compare(kLess, N(0), K("1"))),
      t.Of(Kind::Or, t.Compare(kEqual, T(1), t.Text("a")), t.Compare(kEqual, T(0), t.Text("river"))),
      t.Compare(kGreaterEqual, T(1), t.Text("ab")),
      t.Of(Kind::And, t.Compare(kLess, T(1), t.Text("z")), t.Of(Kind::Not, t.Compare(kEqual, T(0), t.Text("roa")))));
  add("runs of tests of one read",
      t.Of(Kind::And, t.Compare(kEqual, N(0), K("1")), t.Compare(kLess, N(1), K("100"))),
      t.Of(Kind::And, t.Compare(kEqual, N(0), K("2")), t.Compare(kEqual, T(0), t.Text("road"))),
      t.Compare(kEqual, N(0), K("3")), t.Compare(kNotEqual, N(0), K("0")), t.Compare(kGreaterEqual, N(1), K(".5")),
      t.Compare(kLess, N(1), K("2.5e-3")), t.Compare(kLessEqual, N(0), K("1e308")),
      t.Of(Kind::Or, t.Compare(kEqual, T(0), t.Text("river")), t.Compare(kEqual, T(0), t.Text("abcdefghi"))),
      t.Compare(kEqual, T(1), t.Text("abcdefg")), t.Compare(kGreater, T(1), t.Text("abcdefg")),
      t.Compare(kLess, T(1), t.Text("")), t.Compare(kNotEqual, T(1), t.Text("")));
  // The last pair depends on the places: for N1 = 1, N1 > 0.996 holds exactly, but with two places
  // both sides round to 100 and it does not. Its other half, against 1e308, overflows when scaled
  // and is then compared exactly.
  add("two comparisons of one read joined by and",
      t.Of(Kind::And, t.Compare(kGreaterEqual, N(0), K("1")), t.Compare(kLess, N(0), K("2"))),
      t.Of(Kind::And, t.Compare(kGreater, N(1), K("0")), t.Compare(kLessEqual, N(1), K("0"))),
      t.Of(Kind::And, t.Compare(kEqual, N(2), K("0")), t.Compare(kGreaterEqual, N(2), K("0.0"))),
      t.Of(Kind::And, t.Of(Kind::And, t.Compare(kGreaterEqual, N(2), K("0")), t.Compare(kLessEqual, N(2), K("0"))),
           t.Compare(kEqual, N(1), K("1"))),
      t.Of(Kind::Not, t.Of(Kind::And, t.Compare(kGreaterEqual, N(1), K(".5")), t.Compare(kLessEqual, N(1), K("1.004")))),
      t.Of(Kind::Or, t.Of(Kind::And, t.Compare(kGreater, N(0), K("1")), t.Compare(kLess, N(0), K("3"))),
           t.Compare(kEqual, N(1), K("2"))),
      t.Of(Kind::And, t.Compare(kNotEqual, N(0), K("1")), t.Compare(kLess, N(0), K("3"))),
      t.Of(Kind::And, t.Compare(kLessEqual, N(1), K("1e308")), t.Compare(kGreater, N(1), K("0.996"))));
  // With N0 NaN the or has no value even if N2 < 1 holds, but N2 has been read by then and the
  // next test must reuse it.
  add("bare numbers that may be NaN",
      t.Of(Kind::Or, N(0), t.Compare(kLess, N(2), K("1"))), t.Compare(kGreater, N(2), K("0")),
      t.Of(Kind::And, t.Of(Kind::Not, N(1)), N(0)), t.Compare(kEqual, N(1), K("1")));
  Rows rows;
  Edlm_List *objects = MakeObjects(&rows);
  for (const auto &[what, branches] : cases) {
    SCOPED_TRACE(what);
    for (const int32_t places : {-1, 0, 2}) {
      Reference ref;
      std::string source = "conditional {";
      for (std::size_t b = 0; b < branches.size(); ++b) {
        // Each branch yields its own index and the default -1, so a wrongly taken branch shows in
        // the value. The trees are not changed by writing or emitting them and serve all three
        // settings of places.
        source += (b ? ", (" : " (") + g.Write(*branches[b], 1) + ") " + std::to_string(b);
        Emit(ref, *branches[b]);
        ref.Emit(Op::Branch, -1, 0, static_cast<double>(b));
      }
      source += ", (default) -1 }";
      ref.Emit(Op::Default, 0, 0, -1);
      ASSERT_NO_FATAL_FAILURE(ExpectSameAsReference(g, rows, objects, ref, source, places, 400));
    }
  }
  edlm_FreeListAndContents(objects, emsc_FreePtrFunc);
}

} // namespace
