// One million insertions, then one million searches, in the red-black search tree beside
// std::map, with integer, double and string keys (the same keys in the same random order). The
// tree's string keys are the caller's pointers ordered by strcmp; the map's are the same
// pointers with the same order, so neither copies a string.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ebst.h"

namespace {

// Compares two ordered containers on the same workload, with each benchmark written once as a
// template over a key kind. IntKeys, DoubleKeys and TextKeys turn an index into a key, as Data for
// the tree and as Key for the map, both drawing on the shuffled Order. BuildTree and BuildMap do
// the insertions; the insert benchmarks time them, and the search benchmarks call them before
// their timed loop. Order and Texts are built once on first use and live until exit, which keeps
// the string pointers held by both containers valid.
constexpr int32_t kKeys = 1000000;

// A permutation of 0 to 999999, so each key occurs once; the fixed seed repeats the same order on
// every run.
const std::vector<int32_t> &Order() {
  static const std::vector<int32_t> order = [] {
    std::vector<int32_t> v(kKeys);
    std::iota(v.begin(), v.end(), 0);
    std::shuffle(v.begin(), v.end(), std::mt19937(86));
    return v;
  }();
  return order;
}

const std::vector<std::string> &Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> v;
    v.reserve(kKeys);
    for (int32_t k : Order()) {
      // The LL suffix matters, as 999999 * 7919 does not fit in 32 bits. Because 1000003 is prime
      // and larger than any k, different k give different texts: k = 200 becomes key-583797.
      std::string text = std::to_string(k * 7919LL % 1000003);
      text.insert(0, "key-");
      v.push_back(std::move(text));
    }
    return v;
  }();
  return texts;
}

// Must order texts just as TextLess does, or the tree and the map would be doing different work.
int32_t CompareText(void *a, void *b, Eerr_ErrorReport **) {
  return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}
void KeepText(void *) {} // the benchmark owns its strings

struct TextLess {
  bool operator()(const char *a, const char *b) const { return std::strcmp(a, b) < 0; }
};

// The key of the i-th insertion, per kind.
struct IntKeys {
  static constexpr int32_t kType = EBST_KEY_INTEGER;
  using MapKey = int32_t;
  using Less = std::less<int32_t>;
  static Ebst_Data Data(int32_t i) { Ebst_Data d{}; d.integer = Order()[i]; return d; }
  static MapKey Key(int32_t i) { return Order()[i]; }
};
// Data and Key repeat the same multiplication, so a search key is bit for bit the one inserted and
// exact comparison finds it.
struct DoubleKeys {
  static constexpr int32_t kType = EBST_KEY_DOUBLE;
  using MapKey = double;
  using Less = std::less<double>;
  static Ebst_Data Data(int32_t i) { Ebst_Data d{}; d.real = Order()[i] * 0.37; return d; }
  static MapKey Key(int32_t i) { return Order()[i] * 0.37; }
};
struct TextKeys {
  static constexpr int32_t kType = EBST_KEY_CALLER;
  using MapKey = const char *;
  using Less = TextLess;
  // The cast only fits the text into the non-const pointer field; the characters still belong to
  // Texts().
  static Ebst_Data Data(int32_t i) { Ebst_Data d{}; d.pointer = const_cast<char *>(Texts()[i].c_str()); return d; }
  static MapKey Key(int32_t i) { return Texts()[i].c_str(); }
};

// The time of an insertion includes creating its node. The caller owns the tree and releases it
// with ebst_TreeFree.
template <class Keys> Ebst_Tree *BuildTree() {
  Eerr_ErrorReport *err = nullptr;
  Ebst_Tree *tree = ebst_TreeCreate(Keys::kType, CompareText, KeepText, nullptr, &err);
  for (int32_t i = 0; i < kKeys; ++i) ebst_NodeInsert(tree, ebst_NodeCreate(tree, Keys::Data(i), &err), &err);
  return tree;
}

template <class Keys> std::map<typename Keys::MapKey, int32_t, typename Keys::Less> BuildMap() {
  std::map<typename Keys::MapKey, int32_t, typename Keys::Less> map;
  // A new key starts at zero and is raised to 1; as keys are distinct, every count ends at 1.
  for (int32_t i = 0; i < kKeys; ++i) ++map[Keys::Key(i)];
  return map;
}

template <class Keys> void BM_TreeInsert(benchmark::State &state) {
  // Forces Order, and Texts for string keys, to be built now rather than inside the first timed
  // iteration.
  Keys::Data(0);
  for (auto _ : state) {
    Ebst_Tree *tree = BuildTree<Keys>();
    benchmark::DoNotOptimize(tree);
    state.PauseTiming();
    ebst_TreeFree(tree);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

template <class Keys> void BM_MapInsert(benchmark::State &state) {
  Keys::Key(0);
  for (auto _ : state) {
    // Held on the heap so that the delete can fall inside the pause; a local map would be
    // destroyed after timing had resumed.
    auto *map = new std::map<typename Keys::MapKey, int32_t, typename Keys::Less>(BuildMap<Keys>());
    benchmark::DoNotOptimize(map);
    state.PauseTiming();
    delete map;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

template <class Keys> void BM_TreeSearch(benchmark::State &state) {
  Ebst_Tree *tree = BuildTree<Keys>();
  Eerr_ErrorReport *err = nullptr;
  for (auto _ : state) {
    int64_t found = 0;
    // Looks keys up in the reverse of insertion order, and sums the counts so that the searches
    // have a result that is used.
    for (int32_t i = kKeys - 1; i >= 0; --i) found += ebst_NodeCount(ebst_TreeSearch(tree, Keys::Data(i), &err));
    benchmark::DoNotOptimize(found);
  }
  ebst_TreeFree(tree);
  state.SetItemsProcessed(state.iterations() * kKeys);
}

template <class Keys> void BM_MapSearch(benchmark::State &state) {
  const auto map = BuildMap<Keys>();
  for (auto _ : state) {
    int64_t found = 0;
    // Dereferencing without a check against end() relies on every searched key having been
    // inserted by BuildMap.
    for (int32_t i = kKeys - 1; i >= 0; --i) found += map.find(Keys::Key(i))->second;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

BENCHMARK_TEMPLATE(BM_TreeInsert, IntKeys)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MapInsert, IntKeys)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TreeSearch, IntKeys)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MapSearch, IntKeys)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TreeInsert, DoubleKeys)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MapInsert, DoubleKeys)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TreeSearch, DoubleKeys)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MapSearch, DoubleKeys)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TreeInsert, TextKeys)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MapInsert, TextKeys)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TreeSearch, TextKeys)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MapSearch, TextKeys)->Unit(benchmark::kMillisecond);

} // namespace
