// A ten-branch conditional over two number columns and one string column, evaluated for a million
// rows by compiled selection code, beside the same tests written as a plain loop that reads the
// same rows through the same value functions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "edlm.h"
#include "emsc.h"
#include "esel.h"

namespace {

constexpr int32_t kRows = 1000000;
const char *const kNames[] = {"road", "river", "canal", "path", "rail", "track", "lake", "coast"};

// The table's rows, held by column. The generator starts from a fixed seed and wraps modulo 2^32,
// so every run sees the same rows; the first step gives 87628868, hence kind 8 in row 0. Kinds run
// from 0 to 11, areas from 0 to 999.99 in hundredths, and name is an index into kNames.
struct Columns {
  std::vector<double> kind, area;
  std::vector<int32_t> name;
  Columns() : kind(kRows), area(kRows), name(kRows) {
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int32_t r = 0; r < kRows; ++r) {
      kind[r] = static_cast<double>(next() % 12);
      area[r] = static_cast<double>(next() % 100000) / 100.0;
      name[r] = static_cast<int32_t>(next() % 8);
    }
  }
};

const Columns &Data() {
  static const Columns columns;
  return columns;
}

// Column 0 is the kind and any other number the area. The data pointer comes from a const object
// with its const cast away, so the callbacks must only read through it.
int32_t Number(void *data, int32_t row, int32_t column, double *number) {
  const auto *c = static_cast<const Columns *>(data);
  *number = column == 0 ? c->kind[static_cast<size_t>(row)] : c->area[static_cast<size_t>(row)];
  return 1;
}

int32_t Text(void *data, int32_t row, int32_t, char *buffer, int32_t size) {
  const auto *c = static_cast<const Columns *>(data);
  // strncpy fills the rest of the buffer with zeros, so a call with size 1024 writes 1024 bytes
  // even for "road". It adds no terminator when the text fills the buffer, which is why Plain
  // keeps one byte more and ends it itself.
  std::strncpy(buffer, kNames[c->name[static_cast<size_t>(row)]], static_cast<size_t>(size));
  return 1;
}

const char *const kSource =
    "conditional { (CLASS == 1 and AREA < 100) 0, (CLASS == 2 and NAME == \"road\") 1, (CLASS == 3) 2,"
    " (AREA >= 500 and AREA < 600) 3, (NAME == \"river\" or NAME == \"canal\") 4, (CLASS * 2 > 18) 5,"
    " (AREA / 10 > 90) 6, (CLASS == 4 and not NAME == \"path\") 7, (AREA + CLASS < 50) 8,"
    " (NAME >= \"track\") 9, (default) -1 }";

// The same tests, written out; the values are read through the same functions, called through
// pointers as the compiled code calls them.
double Plain(Esel_NumberFunction number, Esel_StringFunction text, void *data, int32_t row) {
  // All three values are read before the first test, even when the kind alone would decide.
  double kind = 0, area = 0;
  char name[1025];
  number(data, row, 0, &kind);
  number(data, row, 1, &area);
  text(data, row, 2, name, 1024);
  name[1024] = '\0';
  // The first test that holds decides, so the order must follow kSource: kind 2, "road" and area
  // 550 give 1, although the area would also satisfy the test for 3.
  if (kind == 1 && area < 100) return 0;
  if (kind == 2 && std::strcmp(name, "road") == 0) return 1;
  if (kind == 3) return 2;
  if (area >= 500 && area < 600) return 3;
  if (std::strcmp(name, "river") == 0 || std::strcmp(name, "canal") == 0) return 4;
  if (kind * 2 > 18) return 5;
  if (area / 10 > 90) return 6;
  if (kind == 4 && std::strcmp(name, "path") != 0) return 7;
  if (area + kind < 50) return 8;
  // Of the names in kNames only "track" itself passes this test.
  if (std::strcmp(name, "track") >= 0) return 9;
  return -1;
}

// Describes the columns to the compiler under the names used in kSource. The list is given
// pointers to the records inside this object, so it must neither move nor go away while the list
// is in use. The last field of each record matches the column number that Plain passes.
struct Objects {
  Edlm_List *list = edlm_InitList(sizeof(void *), 4, nullptr);
  Esel_ExpressionObject records[3] = {
      {"CLASS", ESEL_OBJECT_NUMBER, {nullptr}, nullptr, 0},
      {"AREA", ESEL_OBJECT_NUMBER, {nullptr}, nullptr, 1},
      {"NAME", ESEL_OBJECT_STRING, {nullptr}, nullptr, 2},
  };
  Objects() {
    for (Esel_ExpressionObject &r : records) {
      // The function member to set follows the record's kind, since Number and Text have different
      // signatures.
      if (r.kind == ESEL_OBJECT_NUMBER)
        r.function.number = Number;
      else
        r.function.string = Text;
      r.data = const_cast<Columns *>(&Data());
      Esel_ExpressionObject *pointer = &r;
      edlm_Add(list, &pointer, nullptr);
    }
  }
  ~Objects() { edlm_FreeList(list); }
};

void BM_CompiledConditional(benchmark::State &state) {
  Objects objects;
  Esel_Code *code = esel_CodeParse(objects.list, kSource, nullptr);
  if (!code) {
    state.SkipWithError("the source did not compile");
    return;
  }
  // The answers agree with the plain loop's.
  void *data = const_cast<Columns *>(&Data());
  // An untimed check of every 997th row, 1004 rows in all, from 0 to 999991. The results are small
  // whole numbers, so they can be compared exactly.
  for (int32_t row = 0; row < kRows; row += 997) {
    double value = 0;
    int32_t produced = 0;
    esel_CodeEvaluate(code, &value, 0, 0, row, &produced);
    if (!produced || value != Plain(Number, Text, data, row)) {
      state.SkipWithError("the compiled code and the plain loop disagree");
      esel_CodeDelete(code);
      return;
    }
  }
  for (auto _ : state) {
    double sum = 0;
    for (int32_t row = 0; row < kRows; ++row) {
      double value = 0;
      int32_t produced = 0;
      esel_CodeEvaluate(code, &value, 0, 0, row, &produced);
      // The sum uses every result, and handing it to DoNotOptimize keeps the evaluations from
      // being dropped.
      sum += value;
    }
    benchmark::DoNotOptimize(sum);
  }
  // The code is deleted while objects, whose records it was parsed against, still exists.
  esel_CodeDelete(code);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CompiledConditional)->Unit(benchmark::kMillisecond);

void BM_PlainLoop(benchmark::State &state) {
  void *data = const_cast<Columns *>(&Data());
  Esel_NumberFunction number = Number;
  Esel_StringFunction text = Text;
  // Makes the compiler treat both pointers as unknown, so it cannot inline Number and Text into
  // the loop and spare it the calls.
  benchmark::DoNotOptimize(number);
  benchmark::DoNotOptimize(text);
  for (auto _ : state) {
    double sum = 0;
    for (int32_t row = 0; row < kRows; ++row) sum += Plain(number, text, data, row);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond);

} // namespace
