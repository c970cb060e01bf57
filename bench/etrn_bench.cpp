// Undoing back to a transaction over a transaction table of one million records: a pass that
// changes nothing, and one that brings back every tenth record.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "efio.h"
#include "etrn.h"

namespace {

constexpr int32_t kRecords = 1000000;

Etrn_Table *MakeTable() {
  Etrn_Table *table = etrn_TableCreate(kRecords, nullptr);
  if (!table) std::abort();
  return table;
}

// Every record added and deleted long before t: the undo reads and leaves them.
void BM_UndoNothingToDo(benchmark::State &state) {
  Etrn_Table *table = MakeTable();
  for (auto _ : state) benchmark::DoNotOptimize(etrn_UndoLastEdit(table, 5, nullptr));
  state.SetItemsProcessed(state.iterations() * kRecords);
  etrn_TableClose(table);
}
BENCHMARK(BM_UndoNothingToDo)->Unit(benchmark::kMillisecond);

// Every tenth record deleted in transaction 5 (untimed), then undone back to 4.
void BM_UndoEveryTenthDeleted(benchmark::State &state) {
  Etrn_Table *table = MakeTable();
  for (auto _ : state) {
    state.PauseTiming();
    for (int32_t n = 1; n <= kRecords; n += 10) etrn_ElementDelete(table, n, 5, nullptr);
    state.ResumeTiming();
    benchmark::DoNotOptimize(etrn_UndoLastEdit(table, 4, nullptr));
  }
  if (etrn_NumOfUndeletedRecs(table) != kRecords) state.SkipWithError("the undo left records deleted");
  state.SetItemsProcessed(state.iterations() * kRecords);
  etrn_TableClose(table);
}
BENCHMARK(BM_UndoEveryTenthDeleted)->Unit(benchmark::kMillisecond);

} // namespace
