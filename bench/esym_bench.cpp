// Interning one million identifiers of 1 to 80 letters in mixed case, then finding each again:
// the identifier table (chains by length and initial) beside std::unordered_map keyed by the
// lower-case name, in the same program.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "esym.h"

namespace {

constexpr int32_t kNames = 1000000;

// The names are made on the first call and kept, and the fixed seed makes them the same in each
// run. Both benchmarks call this before their loops, so making the names is not timed.
const std::vector<std::string> &Names() {
  static const std::vector<std::string> names = [] {
    std::mt19937 random(52);
    std::uniform_int_distribution<int> length(1, 80), letter(0, 51);
    std::vector<std::string> made;
    made.reserve(kNames);
    for (int32_t i = 0; i < kNames; ++i) {
      std::string name(static_cast<size_t>(length(random)), 'a');
      for (char &c : name) {
        const int l = letter(random);
        // Both bounds of the distribution are included: 0 to 25 give 'a' to 'z', 26 to 51 'A' to
        // 'Z', so 27 gives 'B'.
        c = static_cast<char>(l < 26 ? 'a' + l : 'A' + l - 26);
      }
      made.push_back(std::move(name));
    }
    return made;
  }();
  return names;
}

void BM_EsymInternThenFind(benchmark::State &state) {
  const std::vector<std::string> &names = Names();
  for (auto _ : state) {
    esym_InitIdTable();
    for (const std::string &name : names) benchmark::DoNotOptimize(esym_GetIdentifier(name.c_str()));
    for (const std::string &name : names)
      if (!esym_FindIdentifier(name.c_str())) state.SkipWithError("an interned name was not found");
    state.PauseTiming();
    // Pairs with the esym_InitIdTable of this iteration, with the clock stopped.
    esym_RemoveIdTable();
    state.ResumeTiming();
  }
  // A name counts once, though it is both interned and found.
  state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_EsymInternThenFind)->Unit(benchmark::kMillisecond)->Iterations(1);

// Runs inside the timed loops, twice per name, so the copy and folding count towards the map's
// time.
std::string Lowered(const std::string &name) {
  std::string lower = name;
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

void BM_UnorderedMapInternThenFind(benchmark::State &state) {
  const std::vector<std::string> &names = Names();
  for (auto _ : state) {
    std::unordered_map<std::string, int32_t> table;
    // Repeated names keep their first entry: about 12,500 names have one letter, yet they fold to
    // at most 26 keys.
    for (const std::string &name : names) benchmark::DoNotOptimize(table.try_emplace(Lowered(name), 1).first);
    for (const std::string &name : names)
      if (table.find(Lowered(name)) == table.end()) state.SkipWithError("an interned name was not found");
    state.PauseTiming();
    // Frees the entries while the clock is stopped; otherwise the destructor would do so in timed
    // code.
    table = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_UnorderedMapInternThenFind)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
