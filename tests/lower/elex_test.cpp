/*
 * Drives the elex parser and scanner with small text grammars and checks what comes back: the
 * result pointer, the report chain, the order of the rule actions and the number of live heap
 * blocks. Two grammars do most of the parser work, one for a library of named number lists and one
 * for a calculator. Their actions write into a Probe that the test owns, which reaches them
 * through the local data made by InitLocal and is read after FreeLocal has run. Later tests use
 * tiny grammars of their own to look at table building, conflicts and ownership of token strings.
 * The scanner tests skip the parser and pull tokens directly through Scan. A report belongs to the
 * test that receives it and has to be deleted before live blocks are compared with the count taken
 * at the start.
 */
#include "elex.h"
#include "efio.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crash_testing.h"
#include "emsc.h"
#include "taviron_testing.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Test grammars and what their actions record

enum class OnError { StopNull, FailClear, Continue };

// One entry as LibraryAction records it. The count is the number written in the text, kept apart
// from values so that a mismatch between the two can be seen in a failed parse.
struct Entry {
  std::string name, description;
  int count = 0;
  std::vector<double> values;
  bool operator==(const Entry &o) const {
    return name == o.name && description == o.description && count == o.count && values == o.values;
  }
};

// What one parse leaves behind for the test to check. It is passed as the second argument of
// elex_Parse and outlives the Local that points to it, so its counters can still be read once the
// local data is gone.
struct Probe {
  int inits = 0, frees = 0;
  // Makes InitLocal fail with a report, to reach the path where a parse has a scanner but no local
  // data.
  bool failInit = false;
  // Picks what rule 2 of the library grammar does after a syntax error. ThrowingAction reads the
  // same field to choose which exception it throws.
  OnError onError = OnError::StopNull;
  std::vector<int> rules;       // every action call, in order
  std::vector<double> printed;  // calc: values printed
  std::vector<Entry> entries;   // library: entries read
};

// The local data of a single parse. The probe is borrowed from the test, while the calculator's
// variables belong to this object and vanish with it.
struct Local {
  Probe *probe;
  std::map<std::string, double> variables;
};

// Counts attempts, failed ones included: after a refusal inits is 1 and frees stays 0, which is
// how a test sees that FreeLocal was not called for data that was never made.
void *InitLocal(void *initial, Eerr_ErrorReport **err) {
  auto *probe = static_cast<Probe *>(initial);
  if (probe->failInit) {
    // The previous *err is handed over as the report to chain to, so whatever was already there is
    // kept.
    ++probe->inits;
    *err = eerr_CreateErrorReport("test_init", 1, 2, *err, "No room for local data");
    return nullptr;
  }
  // The allocation comes before the count. Should new throw, inits is unchanged and still equals
  // frees, the balance that the allocation sweep checks after its runs.
  auto *local = new Local{probe, {}};
  ++probe->inits;
  return local;
}

// Counts through the probe first, because the pointer to it is gone once the Local is deleted. The
// probe itself is left alone, since the test owns it.
void FreeLocal(void *local) {
  auto *l = static_cast<Local *>(local);
  ++l->probe->frees;
  delete l;
}

// A library of named lists of numbers, with a mid-rule action and an error alternative of the
// start symbol (the shape of the kernel libraries).
const char *const kLibraryRules[] = {
    "library: entries",                                  // 1
    "library: error",                                    // 2
    "entries:",                                          // 3
    "entries: entries entry",                            // 4
    "$5:",                                               // 5
    "entry: STRING STRING INTEGER ':' $5 values ';'",    // 6
    "values: number",                                    // 7
    "values: values ',' number",                         // 8
    "number: INTEGER",                                   // 9
    "number: FLOAT",                                     // 10
    "number: '-' number",                                // 11
};

// Rule numbers are the 1-based positions in kLibraryRules. top[0] is the value of the rightmost
// symbol of the rule and lower indexes go left from there; what is stored in *value becomes the
// value of the left side.
int32_t LibraryAction(const Elex_Grammar *, void *localData, int32_t rule, Elex_Value *top,
                      Elex_Value *value, void **result, Eerr_ErrorReport **err) {
  auto *local = static_cast<Local *>(localData);
  Probe *probe = local->probe;
  probe->rules.push_back(rule);
  switch (rule) {
  // The value of the start symbol is what elex_Parse returns, so a full parse hands back the
  // probe's address and the tests can tell it from null.
  case 1: value->pointer = probe; return ELEX_CONTINUE;
  case 2:
    value->pointer = nullptr;
    // Stops without touching *err: the caller gets a null result and still finds the syntax
    // error's report.
    if (probe->onError == OnError::StopNull) {
      *result = nullptr;
      return ELEX_STOP;
    }
    // Deletes the syntax error's report before failing, so the caller gets null and no report at
    // all.
    if (probe->onError == OnError::FailClear) {
      eerr_DeleteErrorReportEx(err);
      return ELEX_FAIL;
    }
    return ELEX_CONTINUE;
  // Rule 5 is empty, so top[0] is not part of it but the last symbol already on the stack, the ':'
  // of the unfinished entry. Running here puts the entry in place before its numbers arrive, so
  // rules 7 and 8 can append to entries.back().
  case 5: { // name 3 below the colon, description 2 below, count 1 below
    // The strings are the action's: freed even when recording them runs out of memory.
    const std::unique_ptr<char, void (*)(void *)> name(top[-3].string, emsc_HeapFree),
        description(top[-2].string, emsc_HeapFree);
    // The two slots stay on the stack until rule 6 reduces. Clearing them keeps them from pointing
    // at memory that the unique_ptrs release at the end of this block, should a later syntax error
    // discard the unfinished entry.
    top[-3].string = top[-2].string = nullptr;
    probe->entries.push_back({name.get(), description.get(), static_cast<int>(top[-1].number), {}});
    return ELEX_CONTINUE;
  }
  // Counting back from the ';' at top[0], the number of values read is at top[-1] and the declared
  // count at top[-4], with $5 and ':' between them. For "3 : 1, 2" that compares 2 with 3 and the
  // parse fails; for "2 : 1, -2.5" both are 2.
  case 6:
    if (top[-1].integer != static_cast<int32_t>(top[-4].number)) {
      *err = eerr_CreateErrorReport("test_library", 1, 2, *err, "Size mismatch in %s",
                                    probe->entries.back().name.c_str());
      return ELEX_FAIL;
    }
    return ELEX_CONTINUE;
  // The value of a values list is its length so far, not the numbers themselves, which go straight
  // into the entry. The first number starts it at 1.
  case 7:
    probe->entries.back().values.push_back(top[0].number);
    value->integer = 1;
    return ELEX_CONTINUE;
  case 8:
    probe->entries.back().values.push_back(top[0].number);
    // top[-1] is the ',' and top[-2] the list before it, so "1, -2.5" goes from 1 to 2 here.
    value->integer = top[-2].integer + 1;
    return ELEX_CONTINUE;
  // The rule is right-recursive, so signs nest: the number after the '-' has been reduced already
  // and may itself be negated.
  case 11: value->number = -top[0].number; return ELEX_CONTINUE;
  // Rules 9 and 10 land here without setting *value. The token's number still reaches rules 7, 8
  // and 11, so a one-symbol rule passes its value on by itself.
  default: return ELEX_CONTINUE;
  }
}

// The 11 has to match the number of strings in kLibraryRules. The two zeros at the end leave the
// stack depths at the parser's defaults.
const Elex_Grammar kLibrary = {"test_library", kLibraryRules, 11, nullptr, 0, LibraryAction,
                               InitLocal, FreeLocal, 0, 0};

// Arithmetic with precedence written into the rules, variables, recovery inside a statement.
const char *const kCalcRules[] = {
    "input: statements",                 // 1
    "statements:",                       // 2
    "statements: statements statement",  // 3
    "statement: NAME '=' expr ';'",      // 4
    "statement: PRINT expr ';'",         // 5
    "statement: error ';'",              // 6
    "statement: QUIT ';'",               // 7
    "expr: expr '+' term",               // 8
    "expr: expr '-' term",               // 9
    "expr: term",                        // 10
    "term: term '*' factor",             // 11
    "term: term '/' factor",             // 12
    "term: factor",                      // 13
    "factor: INTEGER",                   // 14
    "factor: FLOAT",                     // 15
    "factor: '-' factor",                // 16
    "factor: '(' expr ')'",              // 17
    "factor: NAME",                      // 18
};
// Maps words of the input to tokens named in the rules. Two words may share a token, as print and
// show do, and they match whatever their case: "PRINT" and "Show" are used below. Without an entry
// a word is scanned as a plain NAME.
const Elex_Keyword kCalcKeywords[] = {{"print", "PRINT"}, {"show", "PRINT"}, {"quit", "QUIT"}};

// Evaluates while it parses, with no tree: each reduction computes its value from values already
// reduced. Variables sit in the Local, so an assignment is visible to later statements of the same
// parse and to no other parse.
int32_t CalcAction(const Elex_Grammar *, void *localData, int32_t rule, Elex_Value *top,
                   Elex_Value *value, void **result, Eerr_ErrorReport **err) {
  auto *local = static_cast<Local *>(localData);
  Probe *probe = local->probe;
  probe->rules.push_back(rule);
  switch (rule) {
  case 1: value->pointer = probe; break;
  case 4:
    // The map copies the characters into its own key, so the token string can be freed on the next
    // line. An action that receives a NAME or STRING has to free it.
    local->variables[top[-3].string] = top[-1].number;
    emsc_HeapFree(top[-3].string);
    break;
  case 5: probe->printed.push_back(top[-1].number); break;
  // Stopping from inside the input means rule 1 does not run, so the result has to be set here.
  // The text after "quit;" is not scanned, which a test proves by putting an invalid character and
  // an unterminated string there.
  case 7: *result = probe; return ELEX_STOP;
  case 8: value->number = top[-2].number + top[0].number; break;
  // The left operand is the whole expression so far, since the rule is left-recursive: 10 - 4 - 3
  // is computed as 6 - 3 and prints 3.
  case 9: value->number = top[-2].number - top[0].number; break;
  case 11: value->number = top[-2].number * top[0].number; break;
  // Checks the divisor before dividing and fails with a report of its own. Otherwise 8 / 4 / 2
  // runs this twice, giving 2 and then 1.
  case 12:
    if (top[0].number == 0) {
      *err = eerr_CreateErrorReport("test_calc", 2, 2, *err, "Division by zero");
      return ELEX_FAIL;
    }
    value->number = top[-2].number / top[0].number;
    break;
  case 16: value->number = -top[0].number; break;
  case 17: value->number = top[-1].number; break;
  // The name's string is the action's on both paths. The failing path formats the message before
  // freeing the string, because the message quotes it.
  case 18: {
    const auto found = local->variables.find(top[0].string);
    if (found == local->variables.end()) {
      *err = eerr_CreateErrorReport("test_calc", 1, 2, *err, "Variable %s is not defined", top[0].string);
      emsc_HeapFree(top[0].string);
      return ELEX_FAIL;
    }
    emsc_HeapFree(top[0].string);
    // The iterator refers to the map's own entry, so it stays valid after the token string has
    // been freed.
    value->number = found->second;
    break;
  }
  // Rules 10, 13, 14 and 15 pass on the value of their single symbol; rules 2, 3 and 6 produce
  // nothing that another rule reads.
  default: break;
  }
  return ELEX_CONTINUE;
}

const Elex_Grammar kCalc = {"test_calc", kCalcRules, 18, kCalcKeywords, 3, CalcAction,
                            InitLocal, FreeLocal, 0, 0};

// The report a test wants to see. The reporter and code are compared with the first report of the
// chain only, while messagePart may match in any of them; a null messagePart leaves the text
// unchecked.
struct Expected {
  const char *reporter; // null: no report
  int32_t code;
  const char *messagePart;
};

// Compares a report but does not free it, so the caller still has to delete it. With a null
// reporter it demands that there be no report, and prints the message of an unwanted one.
void ExpectReport(Eerr_ErrorReport *err, const Expected &e) {
  if (!e.reporter) {
    EXPECT_EQ(err, nullptr) << (err && err->message ? err->message : "");
    return;
  }
  // A failed ASSERT leaves this helper only; the calling test goes on with a null report.
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->reporter, e.reporter);
  EXPECT_EQ(err->code, e.code);
  if (e.messagePart) {
    // The part may be in the report or in one it chains.
    std::string all;
    // The '|' after each message keeps a search from matching text that runs from the end of one
    // message into the start of the next.
    for (const Eerr_ErrorReport *r = err; r; r = r->next) all += std::string(r->message ? r->message : "") + "|";
    EXPECT_NE(all.find(e.messagePart), std::string::npos) << all;
  }
}

// Both outcomes of a parse side by side, because they don't exclude each other: after a recovered
// syntax error the result is set and there is a report too.
struct Outcome {
  void *result = nullptr;
  Eerr_ErrorReport *err = nullptr;
};

// Runs a parse with the real scanner on either a text or a file, the other being null. The report
// in the returned Outcome is the caller's to delete.
Outcome Parse(const Elex_Grammar &g, Probe &probe, const char *text, const char *file = nullptr) {
  Outcome run;
  run.result = elex_Parse(&g, &probe, emsc_AddressOf_elex_Scanner(), text, file, nullptr, 0, &run.err);
  return run;
}

// The folder of the test files, removed when the program ends.
const taviron::testing::TempDir &Scratch() {
  // Built on the first call and destroyed at normal program exit, so paths from TempFile stay
  // valid through all the tests.
  static const taviron::testing::TempDir dir("elex_test");
  return dir;
}

// Writes the contents under "elex_test_" plus the given name and returns the full path. Reusing a
// name overwrites the earlier file. Tests that look a file up by its bare name have to add the
// prefix themselves.
std::string TempFile(const std::string &name, const std::string &contents) {
  const std::string path = Scratch() / ("elex_test_" + name);
  // Binary mode and an explicit length let NUL bytes and bare CRs reach the file exactly as given.
  std::FILE *f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f) {
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
  }
  return path;
}

// ---------------------------------------------------------------------------------------------
// Driver

struct LibraryCase {
  const char *name;
  const char *text;
  OnError onError;
  // The table is built before any probe exists, so it can't hold the expected pointer; it only
  // says whether the result should be that case's probe or null.
  bool resultIsProbe;
  std::vector<int> rules;
  std::vector<Entry> entries;
  Expected report;
};

// The rule lists pin down when each action runs. For one entry with "1, -2.5": 3 makes the empty
// list, 5 records the entry at the colon, 9 and 7 take 1, 10 and 11 take 2.5 and negate it, 8
// appends it, 6 checks the count, 4 adds the entry and 1 ends the parse.
TEST(ElexParse, LibraryGrammarCases) {
  const std::vector<LibraryCase> cases = {
      {"empty input", "", OnError::StopNull, true, {3, 1}, {}, {}},
      {"one entry, actions in rule order", "\"k\" \"d\" 2 : 1, -2.5 ;", OnError::StopNull, true,
       {3, 5, 9, 7, 10, 11, 8, 6, 4, 1}, {{"k", "d", 2, {1, -2.5}}}, {}},
      {"two entries, comments and escapes",
       "# library\n\"a\" \"say \\\"hi\\\"\" 1 : 3 ; /* next */\n\"b\" \"C:\\dir\" 1 : -0.5e1 ;\n",
       OnError::StopNull, true, {3, 5, 9, 7, 6, 4, 5, 10, 11, 7, 6, 4, 1},
       {{"a", "say \"hi\"", 1, {3}}, {"b", "C:\\dir", 1, {-5}}}, {}},
      {"syntax error taken by the error rule, stop with null (report kept)", "\"a\" \"b\" ;",
       OnError::StopNull, false, {3, 2}, {}, {"elex_Parse", 5, "line 1 of the input text: unexpected ';'"}},
      {"syntax error after the mid-rule action, fail clearing the report", "\"a\" \"b\" 2 : 1\n x",
       OnError::FailClear, false, {3, 5, 9, 7, 2}, {{"a", "b", 2, {1}}}, {}},
      {"error rule that continues: tokens are discarded up to the end", "\"a\" 3 ;", OnError::Continue,
       false, {3, 2, 2, 2}, {}, {"elex_Parse", 5, "unexpected integer 3"}},
      {"failing action aborts with its report", "\"a\" \"b\" 3 : 1, 2 ;", OnError::StopNull, false,
       {3, 5, 9, 7, 9, 8, 6}, {{"a", "b", 3, {1, 2}}}, {"test_library", 1, "Size mismatch in a"}},
      {"a name where no rule takes one", "\"a\" \"b\" 1 : x ;", OnError::StopNull, false, {3, 5, 2},
       {{"a", "b", 1, {}}}, {"elex_Parse", 5, "unexpected name x"}},
      {"unterminated string", "\"a\" \"b", OnError::StopNull, false, {3}, {},
       {"elex_Parse", 6, "Unterminated string starting at line 1"}},
      {"invalid character", "\"a\" \x01", OnError::StopNull, false, {3}, {}, {"elex_Parse", 6, "0x01"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the parse and compared only after the report is deleted, so token strings,
    // parser memory and reports that are left over would all show up as a difference.
    const int64_t live = emsc_TestLiveBlocks();
    Probe probe;
    probe.onError = c.onError;
    Outcome run = Parse(kLibrary, probe, c.text);
    EXPECT_EQ(run.result, c.resultIsProbe ? &probe : nullptr);
    EXPECT_EQ(probe.rules, c.rules);
    EXPECT_EQ(probe.entries, c.entries);
    ExpectReport(run.err, c.report);
    // Holds for scanner failures as well: by the time the first token is read the local data
    // exists, so one init and one free are due in every case of the table.
    EXPECT_EQ(probe.inits, 1);
    EXPECT_EQ(probe.frees, 1);
    eerr_DeleteErrorReportEx(&run.err);
    EXPECT_EQ(emsc_TestLiveBlocks(), live);
  }
}

struct CalcCase {
  const char *name;
  // Null for the two nested inputs, which are generated below; resultIsProbe then selects between
  // them.
  const char *text;
  bool resultIsProbe;
  std::vector<double> printed;
  Expected report;
};

// Covers recovery inside a statement as well as arithmetic. In "print 1 + ; print 2;" the ';'
// after '+' is the error; "statement: error ';'" takes that same ';' and parsing goes on, so only
// 2 is printed, the result is still the probe and the report of the error is kept.
TEST(ElexParse, CalcGrammarCases) {
  const std::vector<CalcCase> cases = {
      {"precedence and associativity by the rules",
       "print 1 + 2 * 3; print (1 + 2) * 3; print 10 - 4 - 3; print 8 / 4 / 2; print -2 * 3;", true,
       {7, 9, 3, 1, -6}, {}},
      {"variables, keywords in any case, two lexemes for one keyword", "x = 4; PRINT x * x; Show x;",
       true, {16, 4}, {}},
      {"recovery inside a statement goes on", "print 1 + ; print 2;", true, {2},
       {"elex_Parse", 5, "line 1 of the input text: unexpected ';'"}},
      {"an unfinished assignment is dropped, its name freed", "x = 4 print 1; print 2;", true, {2},
       {"elex_Parse", 5, "unexpected keyword print"}},
      {"error at the end of input while recovering aborts", "print 1;\nprint 1 +", false, {1},
       {"elex_Parse", 5, "line 2 of the input text: unexpected end of input"}},
      {"undefined variable fails the action", "print 1; print y;", false, {1},
       {"test_calc", 1, "Variable y is not defined"}},
      {"division by zero fails the action", "print 1 / 0;", false, {}, {"test_calc", 2, "Division by zero"}},
      {"stop: nothing after it is read", "print 1; quit; print ) \x01 \"unterminated", true, {1}, {}},
      {"a character no rule uses: recovered up to the ';'", "print 1 @ 2; print 3;", true, {3},
       {"elex_Parse", 5, "unexpected '@'"}},
      {"deep nesting grows the stack", nullptr, true, {5}, {}},
      {"nesting beyond the maximum depth", nullptr, false, {}, {"elex_Parse", 7, "more than 1000 entries"}},
  };
  // 300 open parentheses stay below the default limit of 1000 stack entries and 1200 go past it.
  // Both strings live outside the loop because the parse is handed pointers into them.
  const std::string deep = "print " + std::string(300, '(') + "5" + std::string(300, ')') + ";";
  const std::string tooDeep = "print " + std::string(1200, '(') + "5" + std::string(1200, ')') + ";";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t live = emsc_TestLiveBlocks();
    Probe probe;
    const char *text = c.text ? c.text : (c.resultIsProbe ? deep.c_str() : tooDeep.c_str());
    Outcome run = Parse(kCalc, probe, text);
    EXPECT_EQ(run.result, c.resultIsProbe ? &probe : nullptr);
    EXPECT_EQ(probe.printed, c.printed);
    ExpectReport(run.err, c.report);
    EXPECT_EQ(probe.inits, 1);
    EXPECT_EQ(probe.frees, 1);
    eerr_DeleteErrorReportEx(&run.err);
    EXPECT_EQ(emsc_TestLiveBlocks(), live);
  }
}

// A stack whose values would pass the largest block is refused as memory that runs out, before
// anything is allocated; a maximum past it only bounds the growth.
TEST(ElexParse, StackDepthsPastTheLargestBlockAreRefused) {
  // A stack value can hold a double, so it takes at least 8 bytes, and 2^28 of them need 2^31
  // bytes or more. The first depth, the largest int32_t, also checks that computing the size
  // doesn't wrap around.
  for (const int32_t depth : {std::numeric_limits<int32_t>::max(), int32_t{1} << 28}) {
    const int64_t live = emsc_TestLiveBlocks();
    // A copy, so that changing the depths leaves the shared kCalc as it is for other tests.
    Elex_Grammar grammar = kCalc;
    grammar.initialDepth = depth;
    grammar.maximumDepth = depth;
    Probe probe;
    Outcome run = Parse(grammar, probe, "print 1;");
    EXPECT_EQ(run.result, nullptr) << depth;
    ExpectReport(run.err, {"elex_Parse", 8, "Out of memory for the parser stack"});
    eerr_DeleteErrorReportEx(&run.err);
    // The local data is already there when the stack is refused, so it still has to be freed.
    EXPECT_EQ(probe.frees, 1);
    EXPECT_EQ(emsc_TestLiveBlocks(), live);

    // Back to the default starting depth with the huge maximum kept: the stack now grows only as
    // far as 300 parentheses need, and the parse succeeds.
    grammar.initialDepth = 0;
    const std::string deep = "print " + std::string(300, '(') + "5" + std::string(300, ')') + ";";
    run = Parse(grammar, probe, deep.c_str());
    EXPECT_EQ(run.result, &probe) << depth;
    EXPECT_EQ(run.err, nullptr) << depth;
    eerr_DeleteErrorReportEx(&run.err);
    EXPECT_EQ(emsc_TestLiveBlocks(), live);
  }
}

// Traces "print 1 + 2;": 2 makes the empty statement list, 14, 13 and 10 lift the 1 to an expr, 14
// and 13 lift the 2 to a term, 8 adds them, 5 prints, 3 appends the statement and 1 finishes.
TEST(ElexParse, ReductionsRunInRuleOrder) {
  Probe probe;
  Outcome run = Parse(kCalc, probe, "print 1 + 2;");
  EXPECT_EQ(run.err, nullptr);
  EXPECT_EQ(probe.rules, (std::vector<int>{2, 14, 13, 10, 14, 13, 8, 5, 3, 1}));
}

// Follows the order of the steps before parsing: arguments (code 1), opening the scanner (code 3),
// then the local data (code 4). One probe serves all the calls, so its counters add up from one to
// the next.
TEST(ElexParse, FailuresBeforeTheParse) {
  const int64_t live = emsc_TestLiveBlocks();
  Eerr_ErrorReport *err = nullptr;
  Probe probe;
  // No grammar, no scanner.
  EXPECT_EQ(elex_Parse(nullptr, &probe, emsc_AddressOf_elex_Scanner(), "", nullptr, nullptr, 0, &err), nullptr);
  ExpectReport(err, {"elex_Parse", 1, nullptr});
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(elex_Parse(&kLibrary, &probe, nullptr, "", nullptr, nullptr, 0, &err), nullptr);
  ExpectReport(err, {"elex_Parse", 1, nullptr});
  eerr_DeleteErrorReportEx(&err);
  // A missing file: the scanner's report is chained; the local data was never made.
  Outcome run = Parse(kLibrary, probe, nullptr, "/nonexistent/elex/lib.txt");
  ExpectReport(run.err, {"elex_Parse", 3, "Unable to open file \"/nonexistent/elex/lib.txt\""});
  // Checked with an ASSERT because the next line reads through the pointer.
  ASSERT_NE(run.err->next, nullptr);
  EXPECT_STREQ(run.err->next->reporter, "elex_Scanner");
  eerr_DeleteErrorReportEx(&run.err);
  // Zero inits shows that the scanner is opened before InitLocal is called, so a missing file
  // costs no local data.
  EXPECT_EQ(probe.inits, 0);
  EXPECT_EQ(probe.frees, 0);
  // The local data cannot be made: its report is chained, nothing to free.
  probe.failInit = true;
  run = Parse(kLibrary, probe, "");
  ExpectReport(run.err, {"elex_Parse", 4, "No room for local data"});
  eerr_DeleteErrorReportEx(&run.err);
  EXPECT_EQ(probe.inits, 1);
  EXPECT_EQ(probe.frees, 0);
  // A null error slot drops the report.
  probe.failInit = false;
  // The text is a syntax error that rule 2 answers with StopNull, so the call returns null with
  // nowhere to put a report. The live-block check at the end shows that the dropped report was
  // freed too.
  EXPECT_EQ(elex_Parse(&kLibrary, &probe, emsc_AddressOf_elex_Scanner(), "\"a\" ;", nullptr, nullptr, 0, nullptr),
            nullptr);
  EXPECT_EQ(probe.frees, 1);
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}

// An action of a C++ caller may throw (the class layer's exception carries a report): the parse
// ends with the report, and the scanner and the local data are freed as on every other path (they
// were left behind: the stream, its file's contents and the local data leaked).
int32_t ThrowingAction(const Elex_Grammar *, void *localData, int32_t rule, Elex_Value *top, Elex_Value *value,
                       void **, Eerr_ErrorReport **) {
  // Unlike LibraryAction, rule 5 here leaves the strings on the stack, so they are still there
  // when the whole entry is reduced: the name at top[-6], the description at top[-5]. They are
  // freed before the throw, as nothing after it in this function runs.
  if (rule == 6) { // an entry: its two strings are the action's
    emsc_HeapFree(top[-6].string);
    emsc_HeapFree(top[-5].string);
    if (static_cast<Local *>(localData)->probe->onError == OnError::Continue) throw std::runtime_error("no entry");
    EerrException e("test", "test_entry");
    e.Throw(7, "Entry refused");
  }
  value->pointer = nullptr;
  return ELEX_CONTINUE;
}

// Runs each kind of exception and both kinds of input, since a file adds an open stream and its
// contents to what must be released. The report expected is elex_Parse's with code 0, and the
// thrown text may be in it or in one it chains.
TEST(ElexParse, AnActionThatThrowsFreesTheStreamAndTheLocalData) {
  const Elex_Grammar g = {"throwing", kLibraryRules, 11, nullptr, 0, ThrowingAction, InitLocal, FreeLocal, 0, 0};
  const std::string file = TempFile("throwing.txt", "\"k\" \"d\" 1 : 7 ;\n");
  const struct {
    const char *what;
    OnError how; // StopNull: the class layer's exception, Continue: another
    const char *file, *messagePart;
  } cases[] = {{"report thrown", OnError::StopNull, nullptr, "Entry refused"},
               {"other exception", OnError::Continue, nullptr, "no entry"},
               {"report thrown, file input", OnError::StopNull, file.c_str(), "Entry refused"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t live = emsc_TestLiveBlocks();
    Probe probe;
    probe.onError = c.how;
    // Passes exactly one source: the text is null whenever the case names a file.
    Outcome run = Parse(g, probe, c.file ? nullptr : "\"k\" \"d\" 1 : 7 ;", c.file);
    EXPECT_EQ(run.result, nullptr);
    ASSERT_NE(run.err, nullptr);
    ExpectReport(run.err, {"elex_Parse", 0, c.messagePart});
    eerr_DeleteErrorReportEx(&run.err);
    EXPECT_EQ(probe.inits, 1);
    EXPECT_EQ(probe.frees, 1);
    EXPECT_EQ(emsc_TestLiveBlocks(), live);
  }
}

TEST(ElexParse, FileInputAndNulByte) {
  Probe probe;
  const std::string good = TempFile("good.txt", "\"k\"\n\"d\"\n\t2, :\n");
  // "2, :" is not the grammar's "2 :" — a syntax error on line 3 of the file.
  Outcome run = Parse(kLibrary, probe, nullptr, good.c_str());
  ExpectReport(run.err, {"elex_Parse", 5, "line 3 of \""});
  eerr_DeleteErrorReportEx(&run.err);

  Probe probe2;
  const std::string ok = TempFile("ok.txt", std::string("\"k\" \"d\" 1 : 7 ;\n"));
  run = Parse(kLibrary, probe2, nullptr, ok.c_str());
  EXPECT_EQ(run.result, &probe2);
  EXPECT_EQ(run.err, nullptr);
  ASSERT_EQ(probe2.entries.size(), 1u);
  EXPECT_EQ(probe2.entries[0].values, std::vector<double>{7});

  // The lengths are given because a string built from the literal alone would end at the NUL. The
  // first puts the NUL between tokens, the second inside a string.
  for (const std::string &contents : {std::string("\"k\" \0 ;", 7), std::string("\"k\0\" ;", 6)}) {
    Probe probe3;
    const std::string nul = TempFile("nul.txt", contents);
    run = Parse(kLibrary, probe3, nullptr, nul.c_str());
    EXPECT_EQ(run.result, nullptr);
    ExpectReport(run.err, {"elex_Parse", 6, "NUL byte"});
    eerr_DeleteErrorReportEx(&run.err);
    EXPECT_EQ(probe3.frees, 1);
  }
}

// Repeats one parse while allocations are made to fail, and tells the sweep through the returned
// bool whether the parse got through. A successful run must have read both entries.
TEST(ElexParse, AllocationFailuresReportAndLeakNothing) {
  const std::string text = "\"k\" \"d\" 2 : 1, 2 ; \"m\" \"e\" 1 : 3 ;";
  Probe probe;
  taviron::testing::SweepOptions options{.limit = 100};
  // The actions take over the token strings: room for what they record is made beforehand, so
  // that they never run out of memory before taking them.
  options.prepare = [&] {
    // Starts each run with a clean probe so that records of an earlier one don't add up. The full
    // text makes 14 action calls and 2 entries, well within the reserved room.
    probe = Probe();
    probe.rules.reserve(64);
    probe.entries.reserve(8);
  };
  // Compares the counters with each other, not with 1: a run that fails before InitLocal leaves
  // both at 0.
  options.finish = [&] { EXPECT_EQ(probe.inits, probe.frees); };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        const void *result = elex_Parse(&kLibrary, &probe, emsc_AddressOf_elex_Scanner(), text.c_str(), nullptr,
                                        nullptr, 0, err);
        if (result) {
          EXPECT_EQ(probe.entries.size(), 2u);
        }
        return result != nullptr;
      },
      options);
}

// ---------------------------------------------------------------------------------------------
// Grammars themselves

int32_t FreeNames(const Elex_Grammar *, void *, int32_t, Elex_Value *top, Elex_Value *value, void **,
                  Eerr_ErrorReport **) {
  emsc_HeapFree(top[0].string);
  value->pointer = nullptr;
  return 1; // not a control code
}

// Each grammar is refused with code 2, so no action or local-data function is needed. In the last
// case A and B both match a single 'c' after either 'a' or 'b'. LALR merges those two states, so
// each rule gets both 'd' and 'e' as lookahead and rules 5 and 6 collide, although full LR(1)
// would keep them apart.
TEST(ElexGrammar, BadGrammarsAreReported) {
  struct Case {
    const char *name;
    std::vector<const char *> rules;
    std::vector<Elex_Keyword> keywords;
    const char *messagePart;
  };
  const std::vector<Case> cases = {
      {"undefined symbol", {"s: a"}, {}, "symbol a of rule 1 has no rule"},
      {"no left side", {"s NAME"}, {}, "rule 1 \"s NAME\" has no left side"},
      {"reduce/reduce conflict", {"s: a", "s: b", "a: NAME", "b: NAME"}, {}, "rules 3 and 4 conflict on $end"},
      {"rule for a token", {"s: NAME", "NAME: INTEGER"}, {}, "the token NAME has a rule"},
      {"keyword token that is a nonterminal", {"s: t", "t: NAME"}, {{"tee", "t"}}, "invalid token \"t\""},
      {"no rules", {}, {}, "has no rules"},
      {"LR(1) but not LALR(1)",
       {"s: 'a' A 'd'", "s: 'b' B 'd'", "s: 'a' B 'e'", "s: 'b' A 'e'", "A: 'c'", "B: 'c'"}, {},
       "rules 5 and 6 conflict on"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The pointers go into the vectors of the case, which outlive the call. For the "no rules"
    // case the count is 0.
    const Elex_Grammar g = {"bad", c.rules.data(), static_cast<int32_t>(c.rules.size()),
                            c.keywords.data(), static_cast<int32_t>(c.keywords.size()),
                            nullptr, nullptr, nullptr, 0, 0};
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(elex_Parse(&g, nullptr, emsc_AddressOf_elex_Scanner(), "x", nullptr, nullptr, 0, &err), nullptr);
    ExpectReport(err, {"elex_Parse", 2, c.messagePart});
    eerr_DeleteErrorReportEx(&err);
  }
}

// After "a e" rule 4 waits for 'c' and rule 5 for 'd', so the next token decides. After "b e" only
// rule 5 is possible, and there it does take 'c', which is what puts 'c' into the FOLLOW set of F.
TEST(ElexGrammar, LookaheadsAreLalrNotFollowSets) {
  // After "a e" the two rules reduce on different tokens; with FOLLOW sets both would take 'c'.
  const char *rules[] = {"s: 'a' E 'c'", "s: 'a' F 'd'", "s: 'b' F 'c'", "E: 'e'", "F: 'e'"};
  // Letters are scanned as names, so the quoted tokens 'a' to 'e' can only be reached by mapping
  // each word to one. Keywords ignore case, which lets "A E D" parse as well.
  const Elex_Keyword keywords[] = {{"a", "'a'"}, {"b", "'b'"}, {"c", "'c'"}, {"d", "'d'"}, {"e", "'e'"}};
  std::vector<int> seen;
  // Captures nothing, so that it converts to the plain function pointer the grammar needs. The
  // vector comes in as the local data instead: with no init function the second argument of
  // elex_Parse reaches the action as it is.
  auto action = [](const Elex_Grammar *, void *local, int32_t rule, Elex_Value *, Elex_Value *, void **,
                   Eerr_ErrorReport **) -> int32_t {
    static_cast<std::vector<int> *>(local)->push_back(rule);
    return ELEX_CONTINUE;
  };
  const Elex_Grammar g = {"lalr", rules, 5, keywords, 5, action, nullptr, nullptr, 0, 0};
  for (const auto &[text, expected] : std::vector<std::pair<const char *, std::vector<int>>>{
           {"a e c", {4, 1}}, {"A E D", {5, 2}}, {"b e c", {5, 3}}}) {
    SCOPED_TRACE(text);
    seen.clear();
    Eerr_ErrorReport *err = nullptr;
    elex_Parse(&g, &seen, emsc_AddressOf_elex_Scanner(), text, nullptr, nullptr, 0, &err);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(seen, expected);
  }
}

// With a STRING ahead at the start the parser could reduce the empty list (rule 2) or shift into
// an item. Shifting wins, so the order is 5 and 3 for the first item, 5 and 4 for the second, then
// 1, and rule 2 is not seen.
TEST(ElexGrammar, ShiftReduceConflictShifts) {
  // A list that may be empty, one item, or a list and an item: the item is shifted, not
  // preceded by an empty list, so the single-item rule is the one reduced first.
  const char *rules[] = {"file: list", "list:", "list: item", "list: list item", "item: STRING STRING ';'"};
  std::vector<int> seen;
  auto action = [](const Elex_Grammar *, void *local, int32_t rule, Elex_Value *top, Elex_Value *, void **,
                   Eerr_ErrorReport **) -> int32_t {
    static_cast<std::vector<int> *>(local)->push_back(rule);
    // The only rule here with token strings; the ';' is top[0], so they lie at -2 and -1.
    if (rule == 5) {
      emsc_HeapFree(top[-2].string);
      emsc_HeapFree(top[-1].string);
    }
    return ELEX_CONTINUE;
  };
  const Elex_Grammar g = {"list", rules, 5, nullptr, 0, action, nullptr, nullptr, 0, 0};
  Eerr_ErrorReport *err = nullptr;
  elex_Parse(&g, &seen, emsc_AddressOf_elex_Scanner(), "\"a\" \"b\"; \"c\" \"d\";", nullptr, nullptr, 0, &err);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(seen, (std::vector<int>{5, 3, 5, 4, 1}));
}

// FreeNames returns 1, which the parser treats as a failure naming the code and the rule. The
// action frees the name itself, so only the report is left to delete.
TEST(ElexGrammar, UnknownControlCodeFails) {
  const char *rules[] = {"s: NAME"};
  const Elex_Grammar g = {"odd", rules, 1, nullptr, 0, FreeNames, nullptr, nullptr, 0, 0};
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(elex_Parse(&g, nullptr, emsc_AddressOf_elex_Scanner(), "x", nullptr, nullptr, 0, &err), nullptr);
  ExpectReport(err, {"elex_Parse", 9, "unknown code 1 for rule 1"});
  eerr_DeleteErrorReportEx(&err);
}

// With no action to take them over, the strings are the parser's to free. The first text covers
// the ones used up by reductions, the second those still on the stack when the input ends after
// the name b.
TEST(ElexGrammar, WithoutActionsTokenStringsAreFreed) {
  const int64_t live = emsc_TestLiveBlocks();
  const char *rules[] = {"s: pairs", "pairs:", "pairs: pairs NAME STRING"};
  const Elex_Grammar g = {"plain", rules, 3, nullptr, 0, nullptr, nullptr, nullptr, 0, 0};
  Eerr_ErrorReport *err = nullptr;
  elex_Parse(&g, nullptr, emsc_AddressOf_elex_Scanner(), "a \"1\" b \"2\"", nullptr, nullptr, 0, &err);
  EXPECT_EQ(err, nullptr);
  elex_Parse(&g, nullptr, emsc_AddressOf_elex_Scanner(), "a \"1\" b", nullptr, nullptr, 0, &err);
  ExpectReport(err, {"elex_Parse", 5, "end of input"});
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}

// The grammar and its rule array keep their addresses while rules[0] is replaced, so tables
// remembered by address alone would go on accepting a name. After the change "4" has to parse and
// "x" has to fail.
TEST(ElexGrammar, ChangedRulesAtTheSameAddressAreRebuilt) {
  const char *rules[] = {"s: NAME"};
  Elex_Grammar g = {"changing", rules, 1, nullptr, 0, nullptr, nullptr, nullptr, 0, 0};
  Eerr_ErrorReport *err = nullptr;
  elex_Parse(&g, nullptr, emsc_AddressOf_elex_Scanner(), "x", nullptr, nullptr, 0, &err);
  EXPECT_EQ(err, nullptr);
  rules[0] = "s: INTEGER";
  elex_Parse(&g, nullptr, emsc_AddressOf_elex_Scanner(), "4", nullptr, nullptr, 0, &err);
  EXPECT_EQ(err, nullptr);
  elex_Parse(&g, nullptr, emsc_AddressOf_elex_Scanner(), "x", nullptr, nullptr, 0, &err);
  ExpectReport(err, {"elex_Parse", 5, "unexpected name x"});
  eerr_DeleteErrorReportEx(&err);
}

TEST(ElexGrammar, FirstUseFromSeveralThreads) {
  // Static and used by no other test, so the threads below are the first to need its tables and
  // may ask for them at the same moment.
  static const char *const rules[] = {"s: list", "list:", "list: list INTEGER"};
  static const Elex_Grammar g = {"threads", rules, 3, nullptr, 0, nullptr, nullptr, nullptr, 0, 0};
  std::vector<std::thread> threads;
  // One int for each thread, so no two threads write the same element; the check is made on the
  // main thread after all have been joined.
  std::vector<int> failures(8, 0);
  for (size_t i = 0; i < failures.size(); ++i)
    threads.emplace_back([&failures, i] {
      Eerr_ErrorReport *err = nullptr;
      elex_Parse(&g, nullptr, emsc_AddressOf_elex_Scanner(), "1 2 3", nullptr, nullptr, 0, &err);
      failures[i] = err != nullptr;
      eerr_DeleteErrorReportEx(&err);
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

// ---------------------------------------------------------------------------------------------
// Scanner

struct Tok {
  // A scanned token in a form that can be compared and that owns its text, since the scanner's own
  // string is freed as soon as it has been copied.
  int kind;
  std::string text; // NAME, STRING; the character for CHARACTER
  double number;
  int line;
  bool operator==(const Tok &o) const {
    // The number counts only for kinds from INTEGER to FLOAT, which relies on the numeric kinds
    // being neighbours in the enumeration. For other kinds, the end token among them, it is
    // ignored.
    return kind == o.kind && text == o.text && line == o.line &&
           (kind < ELEX_TOKEN_INTEGER || kind > ELEX_TOKEN_FLOAT || number == o.number);
  }
};
// Lets gtest print readable tokens when a comparison fails.
std::ostream &operator<<(std::ostream &os, const Tok &t) {
  return os << "{" << t.kind << " '" << t.text << "' " << t.number << " line " << t.line << "}";
}

// Every token up to the end, or up to a failure (its report then in *err).
std::vector<Tok> Scan(const char *text, const char *file, Eerr_ErrorReport **err,
                      void *searchList = nullptr) {
  std::vector<Tok> out;
  out.reserve(16); // before the scanner exists, so that a failing operator new here leaves nothing
  Elex_Scanner *s = emsc_AddressOf_elex_Scanner()(text, file, searchList, 0, err);
  if (!s) return out;
  for (;;) {
    Elex_Token t;
    // A nonzero return means failure, with the report already in *err. Leaving the loop, not the
    // function, makes sure the scanner is still closed and the tokens read so far are returned.
    if (s->next(s, &t, err) != 0) break;
    Tok tok{t.kind, "", 0, t.line};
    if (t.kind == ELEX_TOKEN_NAME || t.kind == ELEX_TOKEN_STRING) {
      tok.text = t.value.string;
      // A NAME or STRING token hands its string to the caller, who has to free it.
      emsc_HeapFree(t.value.string);
    } else if (t.kind == ELEX_TOKEN_CHARACTER) {
      tok.text = std::string(1, static_cast<char>(t.character));
    } else {
      tok.number = t.value.number;
    }
    out.push_back(tok);
    if (t.kind == ELEX_TOKEN_END) {
      // The end repeats.
      EXPECT_EQ(s->next(s, &t, err), 0);
      EXPECT_EQ(t.kind, ELEX_TOKEN_END);
      break;
    }
  }
  s->close(s);
  return out;
}

TEST(ElexScanner, Tokens) {
  // Short names to keep the table below readable. X is the kind given to hexadecimal numbers,
  // which the scanner tells apart from decimal integers.
  enum { E = ELEX_TOKEN_END, N = ELEX_TOKEN_NAME, S = ELEX_TOKEN_STRING, I = ELEX_TOKEN_INTEGER,
         X = ELEX_TOKEN_NUMBER, F = ELEX_TOKEN_FLOAT, C = ELEX_TOKEN_CHARACTER };
  struct Case {
    const char *name;
    std::string text;
    std::vector<Tok> tokens;
  };
  const std::vector<Case> cases = {
      {"empty", "", {{E, "", 0, 1}}},
      {"names", "abc _x1 left_to_right arial.ttf \xc9t\xe9",
       {{N, "abc", 0, 1}, {N, "_x1", 0, 1}, {N, "left_to_right", 0, 1}, {N, "arial.ttf", 0, 1},
        {N, "\xc9t\xe9", 0, 1}, {E, "", 0, 1}}},
      {"integers and floats", "0 42 3.5 .5 5. 1e5 1.5e-07 2E+3 7e",
       {{I, "", 0, 1}, {I, "", 42, 1}, {F, "", 3.5, 1}, {F, "", .5, 1}, {F, "", 5, 1}, {F, "", 1e5, 1},
        {F, "", 1.5e-7, 1}, {F, "", 2000, 1}, {I, "", 7, 1}, {N, "e", 0, 1}, {E, "", 0, 1}}},
      {"minus is a token of its own", "-0.5 -3",
       {{C, "-", 0, 1}, {F, "", 0.5, 1}, {C, "-", 0, 1}, {I, "", 3, 1}, {E, "", 0, 1}}},
      {"hexadecimal numbers", "0x1F 0x",
       {{X, "", 31, 1}, {I, "", 0, 1}, {N, "x", 0, 1}, {E, "", 0, 1}}},
      {"strings and their two escapes", "\"a b\" \"q\\\"x\" \"back\\\\slash\" \"C:\\dir\\new\" \"\"",
       {{S, "a b", 0, 1}, {S, "q\"x", 0, 1}, {S, "back\\slash", 0, 1}, {S, "C:\\dir\\new", 0, 1},
        {S, "", 0, 1}, {E, "", 0, 1}}},
      {"a string over two lines", "\"one\ntwo\" x", {{S, "one\ntwo", 0, 1}, {N, "x", 0, 2}, {E, "", 0, 2}}},
      {"single characters", "{};,:[]*/+=",
       {{C, "{", 0, 1}, {C, "}", 0, 1}, {C, ";", 0, 1}, {C, ",", 0, 1}, {C, ":", 0, 1}, {C, "[", 0, 1},
        {C, "]", 0, 1}, {C, "*", 0, 1}, {C, "/", 0, 1}, {C, "+", 0, 1}, {C, "=", 0, 1}, {E, "", 0, 1}}},
      {"comments and line numbers", "a # to the end\r\nb /* over\ntwo */ c\n/**/d#",
       {{N, "a", 0, 1}, {N, "b", 0, 2}, {N, "c", 0, 3}, {N, "d", 0, 4}, {E, "", 0, 4}}},
      {"lines ended by CR alone", "a # to the end\rb /* over\rtwo */ c\r\"s\rt\" d\r\r\ne",
       {{N, "a", 0, 1}, {N, "b", 0, 2}, {N, "c", 0, 3}, {S, "s\rt", 0, 4}, {N, "d", 0, 5},
        {N, "e", 0, 7}, {E, "", 0, 7}}},
      {"longest name", std::string(ELEX_MAX_TOKEN_LENGTH, 'n'),
       {{N, std::string(ELEX_MAX_TOKEN_LENGTH, 'n'), 0, 1}, {E, "", 0, 1}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t live = emsc_TestLiveBlocks();
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(Scan(c.text.c_str(), nullptr, &err), c.tokens);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(emsc_TestLiveBlocks(), live);
  }
}

// The length cases are one character past ELEX_MAX_TOKEN_LENGTH, while the Tokens test accepts a
// name of exactly that length. Unterminated strings and comments are reported at the line where
// they start, not where the input ends.
TEST(ElexScanner, ErrorsAreReported) {
  struct Case {
    const char *name;
    std::string text; // through a file when it holds a NUL byte
    int32_t code;
    const char *messagePart;
  };
  const std::vector<Case> cases = {
      {"unterminated string", "a \"abc", 6, "Unterminated string starting at line 1 of the input text"},
      {"unterminated string starts on its line", "a\n\"abc\nd", 6, "starting at line 2"},
      {"escaped closing quote", "\"abc\\\"", 6, "Unterminated string"},
      {"unterminated comment", "a\n/* abc", 12, "Unterminated comment starting at line 2"},
      {"name too long", std::string(ELEX_MAX_TOKEN_LENGTH + 1, 'n'), 7, "longer than 4095"},
      {"string too long", "\"" + std::string(ELEX_MAX_TOKEN_LENGTH + 1, 's') + "\"", 7, "longer than 4095"},
      {"number too long", std::string(ELEX_MAX_TOKEN_LENGTH + 1, '1'), 7, "longer than 4095"},
      {"number out of range", "1e999", 10, "Number out of range"},
      {"control character", "a \x02", 9, "Invalid character 0x02 at line 1"},
      {"NUL byte", std::string("a\n\0b", 4), 8, "NUL byte at line 2 of \""},
      {"NUL byte in a string", std::string("\"a\0\"", 4), 8, "NUL byte in a string"},
      {"NUL byte in a line comment", std::string("a; # c\0mment\nb;", 15), 8,
       "NUL byte in a comment at line 1"},
      {"NUL byte in a block comment", std::string("a /* c\n\0 */ b", 13), 8,
       "NUL byte in a comment at line 2"},
      {"NUL byte as a block comment's last", std::string("/*\0/", 4), 8, "NUL byte in a comment at line 1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t live = emsc_TestLiveBlocks();
    Eerr_ErrorReport *err = nullptr;
    // A text passed as a C string would end at the NUL, so these cases go through a file, where
    // the scanner sees the byte.
    if (c.text.find('\0') != std::string::npos) {
      const std::string path = TempFile("scan.txt", c.text);
      Scan(nullptr, path.c_str(), &err);
    } else {
      Scan(c.text.c_str(), nullptr, &err);
    }
    ExpectReport(err, {"elex_Scanner", c.code, c.messagePart});
    eerr_DeleteErrorReportEx(&err);
    EXPECT_EQ(emsc_TestLiveBlocks(), live);
  }
}

// Covers sources that can't be opened, named directly or through a search list, and ends with a
// file too big for a single small read. Having neither text nor file is code 1; a source that
// can't be used is code 3 and its name is in the message.
TEST(ElexScanner, OpenFailures) {
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(emsc_AddressOf_elex_Scanner()(nullptr, nullptr, nullptr, 0, &err), nullptr);
  ExpectReport(err, {"elex_Scanner", 1, nullptr});
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(emsc_AddressOf_elex_Scanner()(nullptr, "/nonexistent/x.fdb", nullptr, 0, &err), nullptr);
  ExpectReport(err, {"elex_Scanner", 3, "/nonexistent/x.fdb"});
  eerr_DeleteErrorReportEx(&err);

  // A name found through a search list: the first directory that holds it.
  TempFile("listed.txt", "found");
  // The first directory of the list doesn't exist, so finding the file shows that the search moves
  // on to the next one.
  setenv("ELEX_TEST_LIST", ("/nonexistent;" + Scratch().str()).c_str(), 1);
  Efio_SearchList *list = efio_CreateSLFromEnv(0, "ELEX_TEST_LIST", ".", &err);
  ASSERT_NE(list, nullptr);
  std::vector<Tok> found = Scan(nullptr, "elex_test_listed.txt", &err, list);
  EXPECT_EQ(err, nullptr);
  // The word in the file and the end token.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].text, "found");
  EXPECT_EQ(emsc_AddressOf_elex_Scanner()(nullptr, "elex_test_missing.txt", list, 0, &err), nullptr);
  ExpectReport(err, {"elex_Scanner", 3, "elex_test_missing.txt"});
  eerr_DeleteErrorReportEx(&err);

  // A source that is no regular file (a folder, a pipe), named or found through the list, is
  // refused at once: a pipe that nobody writes is never waited on (the opening runs in a child
  // that an alarm ends should it wait).
  const std::string pipe = Scratch() / "elex_test_pipe.txt";
  std::remove(pipe.c_str()); // the folder outlives one run of the test
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    std::string name;
    const Efio_SearchList *list;
  } special[] = {{Scratch().str(), nullptr}, {pipe, nullptr}, {"elex_test_pipe.txt", list}};
  for (const auto &c : special) {
    SCOPED_TRACE(c.name + (c.list ? " through the list" : ""));
    const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
      // An unhandled SIGALRM ends the child, so an opening that blocks on the pipe gives a nonzero
      // status after 30 seconds and doesn't hang the whole test run.
      alarm(30);
      Eerr_ErrorReport *childErr = nullptr;
      Elex_Scanner *scanner =
          emsc_AddressOf_elex_Scanner()(nullptr, c.name.c_str(), const_cast<Efio_SearchList *>(c.list), 0, &childErr);
      // The child reports through its exit status: 0 only when there is no scanner and the report
      // has code 3.
      return !scanner && childErr && childErr->code == 3 ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
  }
  // Freed only after the pipe has been looked up through the list, its last use.
  efio_FreeSL(list);

  // A file larger than the first read buffer.
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "tok" + std::to_string(i) + "\n";
  const std::string path = TempFile("big.txt", big);
  const std::vector<Tok> tokens = Scan(nullptr, path.c_str(), &err);
  EXPECT_EQ(err, nullptr);
  ASSERT_EQ(tokens.size(), 3001u);
  EXPECT_EQ(tokens[2999], (Tok{ELEX_TOKEN_NAME, "tok2999", 0, 3000}));
}

// Repeats a whole scan from a file with failing allocations. Scan closes the scanner even when a
// token fails, so a run with a report should leave nothing allocated.
TEST(ElexScanner, AllocationFailuresReportAndLeakNothing) {
  const std::string path = TempFile("alloc.txt", "name \"string\" 1");
  const auto counts = taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **err) {
    const std::vector<Tok> tokens = Scan(nullptr, path.c_str(), err);
    if (*err) return false;
    // The name, the string, the integer and the end.
    EXPECT_EQ(tokens.size(), 4u);
    return true;
  });
  // Puts a ceiling on the heap count the sweep returns for this small file, so a scanner that
  // starts to allocate much more often is noticed.
  EXPECT_LT(counts.heap, 20);
}

} // namespace
