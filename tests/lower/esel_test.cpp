#include "esel.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "crash_testing.h"
#include "edlm.h"
#include "emsc.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

// ---------------------------------------------------------------------------------------------
// Selections

TEST(EselSelection, SetClearCountWalkAndCopy) {
  Esel_Selection *s = esel_SelectionCreate(10);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->count, 10);
  EXPECT_EQ(esel_SelectionCount(s), 0);
  EXPECT_EQ(esel_SelectionFirst(s), -1);
  for (int32_t bit : {2, 5, 9}) EXPECT_EQ(esel_SelectionSet(s, bit), 0);

  struct Probe {
    const char *what;
    int32_t got, expected;
  };
  auto check = [](const std::vector<Probe> &probes) {
    for (const Probe &p : probes) EXPECT_EQ(p.got, p.expected) << p.what;
  };
  check({{"count", esel_SelectionCount(s), 3},
         {"is-set 5", esel_SelectionIsSet(s, 5), 1},
         {"is-set 4", esel_SelectionIsSet(s, 4), 0},
         {"is-set 10", esel_SelectionIsSet(s, 10), 0},
         {"is-set -1", esel_SelectionIsSet(s, -1), 0},
         {"first", esel_SelectionFirst(s), 2},
         {"next from 3", esel_SelectionNext(s, 3), 5},
         {"next from 9", esel_SelectionNext(s, 9), 9},
         {"next from 10", esel_SelectionNext(s, 10) < 0, 1},
         {"next from -4", esel_SelectionNext(s, -4), 2},
         {"set 10", esel_SelectionSet(s, 10), -1},
         {"set -1", esel_SelectionSet(s, -1), -1},
         {"clear 10", esel_SelectionClear(s, 10), -1},
         {"count after refused sets", esel_SelectionCount(s), 3}});

  EXPECT_EQ(esel_SelectionClear(s, 5), 0);
  check({{"next from 3 after clearing 5", esel_SelectionNext(s, 3), 9}, {"count", esel_SelectionCount(s), 2}});

  // A copy replaces a target of another size and is independent of its source.
  Esel_Selection *target = esel_SelectionCreate(100);
  ASSERT_NE(target, nullptr);
  esel_SelectionSet(target, 99);
  ASSERT_EQ(esel_SelectionCopy(s, &target), 0);
  ASSERT_NE(target, nullptr);
  esel_SelectionSet(s, 0);
  check({{"copy's first word", target->count, 10},
         {"copy's count", esel_SelectionCount(target), 2},
         {"copy's first", esel_SelectionFirst(target), 2},
         {"copy without the source's new bit", esel_SelectionIsSet(target, 0), 0},
         {"source's count", esel_SelectionCount(s), 3}});

  // A null source leaves the target null.
  ASSERT_EQ(esel_SelectionCopy(nullptr, &target), 0);
  EXPECT_EQ(target, nullptr);
  EXPECT_EQ(esel_SelectionCopy(s, nullptr), -1);
  esel_SelectionDestroy(s);
  esel_SelectionDestroy(nullptr);

  // Sizes at and around the word boundaries, and the empty set.
  for (int32_t count : {0, 1, 31, 32, 33, 64, 65}) {
    Esel_Selection *e = esel_SelectionCreate(count);
    ASSERT_NE(e, nullptr) << count;
    EXPECT_EQ(esel_SelectionCount(e), 0) << count;
    EXPECT_LT(esel_SelectionFirst(e), 0) << count;
    EXPECT_EQ(esel_SelectionSet(e, count), -1) << count;
    if (count > 0) {
      esel_SelectionSet(e, count - 1);
      EXPECT_EQ(esel_SelectionFirst(e), count - 1) << count;
      EXPECT_EQ(esel_SelectionCount(e), 1) << count;
      EXPECT_LT(esel_SelectionNext(e, count), 0) << count;
    }
    esel_SelectionDestroy(e);
  }
  EXPECT_EQ(esel_SelectionCreate(-1), nullptr);
}

// Selection files: a selection comes back whole; a file that is truncated, padded or whose header
// does not match its bits is refused with a report and no block left behind.
class EselFileTest : public taviron::testing::FolderTest {};

std::string Word(uint32_t v) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return bytes;
}

TEST_F(EselFileTest, SelectionsRoundTripAndBadFilesAreRefused) {
  for (int32_t count : {0, 1, 32, 70}) {
    SCOPED_TRACE(count);
    Esel_Selection *s = esel_SelectionCreate(count);
    for (int32_t bit = 0; bit < count; bit += 3) esel_SelectionSet(s, bit);
    ErrorSlot err;
    const std::string path = Path("s.sel");
    ASSERT_EQ(esel_SelectionWrite(s, path.c_str(), &err), 0) << Chain(err);
    Esel_Selection *read = esel_SelectionRead(path.c_str(), &err);
    ASSERT_NE(read, nullptr) << Chain(err);
    EXPECT_EQ(read->count, count);
    for (int32_t bit = 0; bit < count; ++bit) EXPECT_EQ(esel_SelectionIsSet(read, bit), bit % 3 == 0 ? 1 : 0);
    esel_SelectionDestroy(read);
    esel_SelectionDestroy(s);
  }
  // 40 bits, bits 0 and 35 set: the words 0x00000001 and 0x00000008.
  const std::string good = std::string(ESEL_FILE_MAGIC) + Word(40) + Word(2) + Word(1) + Word(8);
  struct Case {
    const char *name;
    std::string bytes;
    int32_t code;
  };
  const Case cases[] = {
      {"empty", "", 3},
      {"short header", good.substr(0, 10), 3},
      {"wrong magic", "XSL1" + good.substr(4), 3},
      {"negative count", std::string(ESEL_FILE_MAGIC) + Word(0x80000000u) + Word(0), 4},
      {"more set than bits", std::string(ESEL_FILE_MAGIC) + Word(3) + Word(4) + Word(7), 4},
      {"truncated bits", good.substr(0, good.size() - 1), 5},
      {"missing word", good.substr(0, good.size() - 4), 5},
      {"trailing bytes", good + "x", 5},
      {"huge count, few bytes", std::string(ESEL_FILE_MAGIC) + Word(0x7fffffffu) + Word(0), 5},
      {"bit beyond the count", std::string(ESEL_FILE_MAGIC) + Word(40) + Word(3) + Word(1) + Word(8 | 0x100), 7},
      {"set count wrong", std::string(ESEL_FILE_MAGIC) + Word(40) + Word(3) + Word(1) + Word(8), 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("bad.sel");
    taviron::testing::WriteText(path, c.bytes);
    ErrorSlot err;
    EXPECT_EQ(esel_SelectionRead(path.c_str(), &err), nullptr);
    ASSERT_TRUE(err);
    EXPECT_STREQ(err->reporter, "esel_SelectionRead");
    EXPECT_EQ(err->code, c.code) << Chain(err);
  }
  taviron::testing::WriteText(Path("good.sel"), good);
  ErrorSlot err;
  Esel_Selection *read = esel_SelectionRead(Path("good.sel").c_str(), &err);
  ASSERT_NE(read, nullptr) << Chain(err);
  EXPECT_EQ(esel_SelectionFirst(read), 0);
  EXPECT_EQ(esel_SelectionNext(read, 1), 35);
  esel_SelectionDestroy(read);
  EXPECT_EQ(esel_SelectionRead(Path("none.sel").c_str(), &err), nullptr);
  EXPECT_TRUE(err);
  EXPECT_EQ(esel_SelectionWrite(nullptr, Path("x.sel").c_str(), &err), -1);
  EXPECT_TRUE(Reported(err, "esel_SelectionWrite", 1, "Invalid selection"));
  // A writer that fails leaves the file it would replace as it was.
  Esel_Selection *s = esel_SelectionCreate(3);
  EXPECT_EQ(esel_SelectionWrite(s, Path("no such folder/x.sel").c_str(), &err), -1);
  EXPECT_TRUE(err);
  esel_SelectionDestroy(s);
}

// What is no regular file is no selection file, at once: a pipe nobody writes is never waited on
// (each read runs in a child that an alarm ends should it wait), a folder is refused as well.
TEST_F(EselFileTest, APipeOrAFolderIsRefusedAtOnce) {
  const std::string pipe = Path("pipe.sel"), folder = Path("folder.sel");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const std::string &path : {pipe, folder}) {
    SCOPED_TRACE(path);
    const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
      alarm(30);
      ErrorSlot err;
      const bool refused = !esel_SelectionRead(path.c_str(), &err) && Reported(err, "esel_SelectionRead", 2) &&
                           Reported(err->next, "efio_Open", 3);
      if (!refused) std::fprintf(stderr, "%s", Chain(err).c_str());
      return refused ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Selection code

// The rows the objects read; a row without a number or a text has its function answer 0.
struct Row {
  bool hasNumber;
  double number;
  bool hasText;
  std::string text;
};

struct Table {
  std::vector<Row> rows;
  int32_t textRoom = 0; // the buffer size the last string read was given
  bool overrun = false; // the string function fills its whole buffer and writes no terminator
  bool terminates = false; // a text cut to size - 1 bytes and terminated, not filling the buffer
};

int32_t ReadNumber(void *data, int32_t row, int32_t column, double *number) {
  const auto *t = static_cast<Table *>(data);
  EXPECT_EQ(column, 0);
  const Row &r = t->rows.at(static_cast<size_t>(row));
  if (!r.hasNumber) return 0;
  *number = r.number;
  return 1;
}

int32_t ReadText(void *data, int32_t row, int32_t column, char *buffer, int32_t size) {
  auto *t = static_cast<Table *>(data);
  EXPECT_EQ(column, 1);
  t->textRoom = size;
  if (t->overrun) {
    std::memset(buffer, 'a', static_cast<size_t>(size));
    return 1;
  }
  const Row &r = t->rows.at(static_cast<size_t>(row));
  if (!r.hasText) return 0;
  if (t->terminates) {
    const size_t n = std::min(r.text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, r.text.data(), n);
    buffer[n] = '\0';
    return 1;
  }
  std::strncpy(buffer, r.text.c_str(), static_cast<size_t>(size));
  return 1;
}

// The object list the code's owner keeps: "CLASS" (number, column 0) and "NAME" (string, column 1).
class EselCodeTest : public ::testing::Test {
protected:
  void SetUp() override {
    live_ = emsc_TestLiveBlocks();
    table_.rows = {{true, 1, true, "x"},
                   {true, 2, true, "road"},
                   {true, 2, true, "river"},
                   {false, 0, true, "road"},
                   {true, std::numeric_limits<double>::quiet_NaN(), true, "road"},
                   {true, 0, true, "road"},
                   {true, 1.0, false, ""}};
    objects_ = MakeObjects(&table_);
  }
  void TearDown() override {
    edlm_FreeListAndContents(objects_, emsc_FreePtrFunc);
    EXPECT_EQ(emsc_TestLiveBlocks(), live_);
  }

  static Edlm_List *MakeObjects(Table *table) {
    Edlm_List *list = edlm_InitList(sizeof(void *), 2, nullptr);
    auto add = [&](const char *name, int32_t kind, int32_t column) {
      auto *object = static_cast<Esel_ExpressionObject *>(emsc_HeapMalloc(sizeof(Esel_ExpressionObject)));
      object->name = name;
      object->kind = kind;
      if (kind == ESEL_OBJECT_NUMBER)
        object->function.number = ReadNumber;
      else
        object->function.string = ReadText;
      object->data = table;
      object->column = column;
      edlm_Add(list, &object, nullptr);
    };
    add("CLASS", ESEL_OBJECT_NUMBER, 0);
    add("NAME", ESEL_OBJECT_STRING, 1);
    return list;
  }

  // The value of the source for each row: NaN stands for "no value produced".
  std::vector<double> Evaluate(const char *source, int32_t places = -1) {
    ErrorSlot err;
    Esel_Code *code = esel_CodeParse(objects_, source, &err);
    EXPECT_NE(code, nullptr) << source << "\n" << Chain(err);
    std::vector<double> values;
    if (!code) return values;
    EXPECT_EQ(esel_CodeSetFuzzyPlaces(code, places), 0);
    for (int32_t row = 0; row < static_cast<int32_t>(table_.rows.size()); ++row) {
      double value = 12345;
      int32_t produced = -7;
      EXPECT_EQ(esel_CodeEvaluate(code, &value, 0, 0, row, &produced), 0);
      EXPECT_TRUE(produced == 0 || produced == 1);
      values.push_back(produced ? value : std::nan(""));
    }
    esel_CodeDelete(code);
    return values;
  }

  Table table_;
  Edlm_List *objects_ = nullptr;
  int64_t live_ = 0;
};

constexpr double N = std::numeric_limits<double>::quiet_NaN(); // no value

bool SameValues(const std::vector<double> &a, const std::vector<double> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  return true;
}

std::string Show(const std::vector<double> &values) {
  std::string s;
  for (double v : values) s += std::isnan(v) ? " none" : " " + std::to_string(v);
  return s;
}

TEST_F(EselCodeTest, EvaluatesEachRow) {
  // Rows: (1, "x"), (2, "road"), (2, "river"), (no number, "road"), (NaN, "road"), (0, "road"),
  // (1, no text).
  const struct {
    const char *source;
    std::vector<double> values;
  } cases[] = {
      {R"(conditional { (CLASS == 1) 0, (CLASS > 1 and NAME == "road") 1, (default) -1 })", {0, 1, -1, -1, -1, -1, 0}},
      {R"(conditional { (CLASS == 1) 0, (CLASS > 1 and NAME == "road") 1 })", {0, 1, N, N, N, N, 0}},
      {"conditional { (default) -1 }", {-1, -1, -1, -1, -1, -1, -1}},
      {"CONDITIONAL{(Default)2.5}", {2.5, 2.5, 2.5, 2.5, 2.5, 2.5, 2.5}},
      // Bare expressions: truth values are 1 and 0; precedence and grouping.
      {"CLASS * 10 + 1", {11, 21, 21, N, N, 1, 11}},
      {"(CLASS + 1) * -2", {-4, -6, -6, N, N, -2, -4}},
      {"1 + 2 * 3 - 4 / 2", {5, 5, 5, 5, 5, 5, 5}},
      {"- - CLASS", {1, 2, 2, N, N, 0, 1}},
      {"CLASS == 1 or NAME == \"river\"", {1, 0, 1, N, N, 0, N}},
      {"not CLASS == 2 and not (NAME < \"river\")", {1, 0, 0, N, N, 1, N}},
      {"NAME >= \"river\" and NAME != \"river\"", {1, 1, 0, 1, 1, 1, N}},
      {"class <= 1 AND [NAME] == \"x\"", {1, 0, 0, N, N, 0, N}},
      {"\"road\" == NAME", {0, 1, 0, 1, 1, 1, N}},
      {"2 <= CLASS", {0, 1, 1, N, N, 0, 0}},
      // Division by zero and NaN produce no value, in a bare expression and in a branch.
      {"4 / CLASS", {4, 2, 2, N, N, N, 4}},
      {"conditional { (4 / (CLASS - 1) > 1) 7, (CLASS == CLASS) 8, (default) 9 }", {8, 7, 7, 9, 9, 8, 8}},
      {"CLASS / 0", {N, N, N, N, N, N, N}},
      {"1e308 * 10 > 0", {N, N, N, N, N, N, N}},
  };
  for (const auto &c : cases) {
    const std::vector<double> got = Evaluate(c.source);
    EXPECT_TRUE(SameValues(got, c.values)) << c.source << "\n got:" << Show(got) << "\n want:" << Show(c.values);
  }
}

TEST_F(EselCodeTest, FuzzyPlacesRoundBeforeComparing) {
  const struct {
    const char *source;
    int32_t places;
    double row0; // row 0 holds 1.0
  } cases[] = {
      {"CLASS == 1.004", 2, 1}, {"CLASS == 1.004", 3, 0},  {"CLASS == 1.004", -1, 0},
      {"CLASS < 1.004", 2, 0},  {"CLASS < 1.004", -1, 1},  {"CLASS >= 0.996", 2, 1},
      {"CLASS != 1.004", 2, 0}, {"CLASS + 0 == 1.004", 2, 1}, {"1.004 == CLASS", 3, 0}, {"CLASS == 1.00000001", 400, 0}, {"CLASS == 1", 0, 1},
  };
  for (const auto &c : cases) EXPECT_EQ(Evaluate(c.source, c.places).at(0), c.row0) << c.source << " places " << c.places;
  ErrorSlot err;
  Esel_Code *code = esel_CodeParse(objects_, "1", &err);
  EXPECT_EQ(esel_CodeSetFuzzyPlaces(code, -2), -1);
  esel_CodeDelete(code);
}

TEST_F(EselCodeTest, RefusesBadSourcesNamingWhereAndLeavesNothing) {
  const std::string deepBrackets = std::string(5000, '(') + "1" + std::string(5000, ')');
  std::string deepNot;
  for (int i = 0; i < 5000; ++i) deepNot += "not ";
  deepNot += "1";
  const std::string deepMinus = std::string(5000, '-') + "1";
  const struct {
    std::string source;
    int32_t code;     // of the newest report, by esel_CodeParse
    const char *text; // found in the chain
  } cases[] = {
      {"conditional { (CLAS == 1) 0, (default) -1 }", 2, "Unknown name CLAS at character 16"},
      {"CLASS ==", 10, "Unable to compile the selection code at character 9"},
      {"(CLASS == \"road) 1", 2, "Unterminated string starting at character 11"},
      {"conditional { }", 2, "A conditional without branches at character 13"},
      {"conditional { (CLASS == 1) 0, (default) \"x\" }", 10, "at character 41"},
      {"conditional { (CLASS == 1) 0 (default) 1 }", 10, "at character 30"},
      {"conditional { (CLASS == 1) 0 } 5", 10, "at character 32"},
      {"CLASS = 1", 2, "Invalid operator = at character 7"},
      {"CLASS == \"road\"", 2, "The comparison at character 1 compares a number with a string"},
      {"NAME + 1", 2, "Arithmetic at character 1 needs a number"},
      {"conditional { (NAME) 1 }", 2, "The branch at character 16 needs a number"},
      {"not NAME", 2, "The operand of not at character 5 needs a number"},
      {"NAME", 2, "The statement at character 1 needs a number"},
      {"[NAME", 2, "Unterminated name starting at character 1"},
      {"1 \x01", 2, "Invalid character 0x01 at character 3"},
      {"", 10, "at character 1"},
      {deepBrackets, 10, "stack overflow"},
      {deepNot, 10, "stack overflow"},
      {deepMinus, 10, "stack overflow"},
  };
  for (const auto &c : cases) {
    ErrorSlot err;
    EXPECT_EQ(esel_CodeParse(objects_, c.source.c_str(), &err), nullptr) << c.source;
    EXPECT_TRUE(Reported(err, "esel_CodeParse", c.code)) << c.source.substr(0, 60) << "\n" << Chain(err);
    EXPECT_NE(Chain(err).find(c.text), std::string::npos) << c.source.substr(0, 60) << "\n" << Chain(err);
  }
  // Lines end at LF, at a lone CR and at CR LF alike: the line a message names is the same, and a
  // bracketed name ends at the end of its line.
  for (const char *end : {"\n", "\r", "\r\n"}) {
    const std::string e = end;
    const struct {
      std::string source;
      const char *text;
    } lines[] = {{"CLASS ==" + e + e + "  1 +" + e + ")", "Syntax error at line 4"},
                 {"conditional {" + e + "(CLASS == 1) 0" + e + "(default) 1 }", "Syntax error at line 3"},
                 {"[NAME" + e + "] == \"x\"", "Unterminated name starting at character 1"}};
    for (const auto &c : lines) {
      ErrorSlot err;
      EXPECT_EQ(esel_CodeParse(objects_, c.source.c_str(), &err), nullptr) << c.source;
      EXPECT_NE(Chain(err).find(c.text), std::string::npos) << c.source << "\n" << Chain(err);
    }
  }
  ErrorSlot err;
  EXPECT_EQ(esel_CodeParse(objects_, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "esel_CodeParse", 1, "Invalid input source"));
  EXPECT_EQ(esel_CodeParse(nullptr, "CLASS", &err), nullptr); // no objects: no names
  EXPECT_NE(Chain(err).find("Unknown name CLASS"), std::string::npos);
}

TEST_F(EselCodeTest, StringValuesAreReadWithinTheirRoom) {
  // A function that fills every buffer it is given without a terminator: the text is read only
  // within its room, in rooms growing to 1 MiB, and a text that fills even that has no value.
  table_.overrun = true;
  ErrorSlot err;
  Esel_Code *probe = esel_CodeParse(objects_, "NAME == \"\"", &err);
  ASSERT_NE(probe, nullptr);
  double value = 0;
  int32_t produced = 0;
  esel_CodeEvaluate(probe, &value, 0, 0, 0, &produced);
  esel_CodeDelete(probe);
  EXPECT_EQ(produced, 0);
  EXPECT_EQ(table_.textRoom, 1 << 20);
  const std::string full = "NAME == \"" + std::string(static_cast<size_t>(table_.textRoom), 'a') + "\"";
  EXPECT_TRUE(std::isnan(Evaluate(full.c_str()).at(1)));
}

// Texts longer than the first room are compared whole: a text is never taken for another that
// shares its first kilobyte, whether the function cuts it and terminates it or fills its buffer.
TEST_F(EselCodeTest, LongTextsAreComparedWhole) {
  const std::string base(1023, 'k');
  const std::vector<std::string> texts = {base, base + "x", base + "xy", base + "y", std::string(5000, 'k') + "z"};
  for (const bool terminates : {false, true}) {
    SCOPED_TRACE(terminates ? "cut and terminated" : "filled without terminator");
    table_.terminates = terminates;
    table_.rows.clear();
    for (const std::string &text : texts) table_.rows.push_back({true, 0, true, text});
    for (size_t i = 0; i < texts.size(); ++i) {
      std::vector<double> want(texts.size(), 0);
      want[i] = 1;
      const std::string source = "NAME == \"" + texts[i] + "\"";
      const std::vector<double> got = Evaluate(source.c_str());
      EXPECT_TRUE(SameValues(got, want)) << "text " << i << "\n got:" << Show(got);
    }
    const std::string after = "NAME > \"" + base + "x\"";
    EXPECT_TRUE(SameValues(Evaluate(after.c_str()), {0, 0, 1, 1, 0})) << Show(Evaluate(after.c_str()));
    const std::string branches = "conditional { (NAME == \"" + base + "y\") 3, (NAME == \"" + base + "\") 2, (default) 1 }";
    EXPECT_TRUE(SameValues(Evaluate(branches.c_str()), {2, 1, 1, 3, 1})) << Show(Evaluate(branches.c_str()));
  }
}

TEST_F(EselCodeTest, CodeLeavesTheObjectListToItsOwner) {
  // The owner frees the list with its objects first, then the code: nothing is left and
  // nothing freed is read (AddressSanitizer).
  Edlm_List *objects = MakeObjects(&table_);
  ErrorSlot err;
  Esel_Code *code = esel_CodeParse(objects, "conditional { (CLASS == 1 and NAME == \"x\") 3 }", &err);
  ASSERT_NE(code, nullptr) << Chain(err);
  double value = 0;
  int32_t produced = 0;
  ASSERT_EQ(esel_CodeEvaluate(code, &value, 0, 0, 0, &produced), 0);
  EXPECT_EQ(produced, 1);
  EXPECT_EQ(value, 3);
  edlm_FreeListAndContents(objects, emsc_FreePtrFunc);
  esel_CodeDelete(code);
  esel_CodeDelete(nullptr);
  EXPECT_EQ(esel_CodeEvaluate(nullptr, &value, 0, 0, 0, &produced), -1);
}

TEST_F(EselCodeTest, AllocationFailuresLeaveAReportAndNoBlock) {
  const char *source = R"(conditional { (CLASS == 1) 0, (NAME == "road") 1, (CLASS > 2 or NAME < "b") 2,
                          (not CLASS == 3) 3, ([CLASS] * 2 / 4 >= -1.5) 4 })";
  Esel_Code *made = esel_CodeParse(objects_, source, nullptr); // the grammar's tables, built once
  ASSERT_NE(made, nullptr);
  esel_CodeDelete(made);
  made = nullptr;
  taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **err) { return (made = esel_CodeParse(objects_, source, err)) != nullptr; },
                                            [&] {
                                              esel_CodeDelete(made);
                                              made = nullptr;
                                            });
}

} // namespace

// Truth values of the expected results: 1, 0, or no value (which no and/or/not turns into a value).
struct Truth {
  int value; // 1, 0, or -1 for no value
  Truth operator&&(Truth b) const { return {value < 0 || b.value < 0 ? -1 : value && b.value}; }
  Truth operator||(Truth b) const { return {value < 0 || b.value < 0 ? -1 : value || b.value}; }
  Truth operator!() const { return {value < 0 ? -1 : !value}; }
};

// A branch's left operands that give 0 end its run early; the values stay those of the whole rule,
// where a branch is taken only when its test gives 1, and an operand without a value (no number,
// NaN, no text) leaves its whole test without one, inside a not as well.
TEST_F(EselCodeTest, BranchesEndingEarlyGiveTheWholeRulesValues) {
  uint32_t seed = 99;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const char *const words[] = {"x", "road", "river", "path"};
  table_.rows.clear();
  for (int i = 0; i < 400; ++i) {
    const uint32_t pick = next() % 20;
    table_.rows.push_back({pick != 0, pick == 1 ? N : double(next() % 5), pick != 2, words[next() % 4]});
  }
  using R = const Row &;
  const auto cls = [](R r, auto holds) { return Truth{!r.hasNumber || std::isnan(r.number) ? -1 : holds(r.number) ? 1 : 0}; };
  const auto name = [](R r, const char *w, auto holds) {
    return Truth{!r.hasText ? -1 : holds(std::strcmp(r.text.c_str(), w)) ? 1 : 0};
  };
  const auto eq = [](double k) { return [k](double v) { return v == k; }; };
  const auto lt = [](double k) { return [k](double v) { return v < k; }; };
  const auto is = [](int o) { return o == 0; };
  const auto after = [](int o) { return o > 0; };
  // The value of a conditional whose tests are given: the first test giving 1 picks its value.
  const auto pick = [](std::initializer_list<std::pair<Truth, double>> branches, double otherwise) {
    for (const auto &[test, value] : branches)
      if (test.value == 1) return value;
    return otherwise;
  };
  const struct {
    const char *source;
    std::function<double(R)> expected;
  } cases[] = {
      {R"(conditional { (CLASS == 1 and NAME == "road") 1, (CLASS == 2 and NAME > "q" and NAME != "x") 2 })",
       [&](R r) {
         return pick({{cls(r, eq(1)) && name(r, "road", is), 1},
                       {cls(r, eq(2)) && name(r, "q", after) && !name(r, "x", is), 2}},
                      N);
       }},
      {R"(conditional { (not (CLASS < 3 and NAME == "x")) 1, (default) 0 })",
       [&](R r) { return pick({{!(cls(r, lt(3)) && name(r, "x", is)), 1}}, 0); }},
      {R"(conditional { ((CLASS == 0 or NAME == "path") and CLASS < 2) 5, (CLASS * 2 == 4 and (NAME == "river" and CLASS > 1)) 6, (default) 7 })",
       [&](R r) {
         return pick({{(cls(r, eq(0)) || name(r, "path", is)) && cls(r, lt(2)), 5},
                      {cls(r, eq(2)) && (name(r, "river", is) && !cls(r, lt(1.5))), 6}},
                     7);
       }},
      // A left operand without a value and a right one giving 0, and the other way round.
      {R"(conditional { (NAME == "road" and CLASS == 3) 1, (CLASS == 3 and NAME == "road") 2, (default) 3 })",
       [&](R r) {
         return pick({{name(r, "road", is) && cls(r, eq(3)), 1}, {cls(r, eq(3)) && name(r, "road", is), 2}}, 3);
       }},
      // A bare expression keeps its value: no branch ends early.
      {R"(CLASS == 1 and NAME == "x")", [&](R r) {
         const Truth t = cls(r, eq(1)) && name(r, "x", is);
         return t.value < 0 ? N : double(t.value);
       }},
  };
  for (const auto &c : cases) {
    std::vector<double> want;
    for (const Row &r : table_.rows) want.push_back(c.expected(r));
    const std::vector<double> got = Evaluate(c.source);
    EXPECT_TRUE(SameValues(got, want)) << c.source << "\n got:" << Show(got) << "\n want:" << Show(want);
  }
}
