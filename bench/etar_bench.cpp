// Tar archives of two trees, one of 10 000 small files and one holding a single 1 GiB file:
// archived and extracted by etar_Archive / etar_ExtractAll beside the same work done by the
// system's `tar cf` and `tar xf` run as whole commands. Elapsed time per run; the processor time
// of each side (this process for ours, the child for tar's) is the counter cpu_s.
#include <benchmark/benchmark.h>

#include "etar.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kSmallFiles = 10000;
constexpr int64_t kLargeFile = int64_t{1} << 30;

// A folder of this run under TMPDIR, removed with its files when the program ends.
const fs::path &Folder() {
  struct Scratch {
    fs::path path;
    Scratch() {
      const char *tmp = std::getenv("TMPDIR");
      std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/etar_bench_XXXXXX";
      if (!mkdtemp(pattern.data())) std::abort();
      path = pattern;
    }
    ~Scratch() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  static const Scratch scratch;
  return scratch.path;
}

void WriteFile(const fs::path &path, const std::vector<char> &bytes, int64_t size) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  for (int64_t left = size; left > 0;) {
    const auto piece = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(bytes.size())));
    if (std::fwrite(bytes.data(), 1, piece, file) != piece) std::abort();
    left -= static_cast<int64_t>(piece);
  }
  std::fclose(file);
}

// The tree of the argument (0: small files in 100 folders, 1: the large file), made once.
const fs::path &Tree(int64_t which) {
  static fs::path trees[2];
  fs::path &tree = trees[which];
  if (!tree.empty()) return tree;
  tree = Folder() / (which == 0 ? "small" : "large");
  std::vector<char> bytes(1 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
  if (which == 0) {
    for (int i = 0; i < kSmallFiles; ++i) {
      const fs::path folder = tree / ("d" + std::to_string(i / 100));
      fs::create_directories(folder);
      WriteFile(folder / ("f" + std::to_string(i)), bytes, 100 + (i * 37) % 4000);
    }
  } else {
    fs::create_directories(tree);
    WriteFile(tree / "large.bin", bytes, kLargeFile);
  }
  return tree;
}

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Run(const std::string &command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

// Archives the tree from its parent folder, so that the entries are named "small/..." or
// "large/...", into the archive of the side.
void Archive(bool ours, const fs::path &tree, const fs::path &archive) {
  if (!ours) {
    Run("tar cf '" + archive.string() + "' -C '" + tree.parent_path().string() + "' '" + tree.filename().string() + "'");
    return;
  }
  const fs::path back = fs::current_path();
  fs::current_path(tree.parent_path());
  Eerr_ErrorReport *err = nullptr;
  Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, archive.c_str(), ETAR_KEY_MODE, ETAR_MODE_WRITE, 0);
  if (!tar) std::abort();
  etar_Archive(tar, tree.filename().c_str(), &err);
  if (err) std::abort();
  etar_Close(tar, &err);
  fs::current_path(back);
}

void Extract(bool ours, const fs::path &archive, const fs::path &into) {
  if (!ours) {
    Run("tar xf '" + archive.string() + "' -C '" + into.string() + "'");
    return;
  }
  const fs::path back = fs::current_path();
  fs::current_path(into);
  Eerr_ErrorReport *err = nullptr;
  Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, archive.c_str(), 0);
  if (!tar) std::abort();
  etar_ExtractAll(tar, &err);
  if (err) std::abort();
  etar_Close(tar, &err);
  fs::current_path(back);
}

// Arguments: the tree (0 small files, 1 the large file) and the side (0 ours, 1 tar's).
void BM_Archive(benchmark::State &state) {
  const fs::path &tree = Tree(state.range(0));
  const bool ours = state.range(1) == 0;
  const fs::path archive = Folder() / (ours ? "ours.tar" : "theirs.tar");
  const int who = ours ? RUSAGE_SELF : RUSAGE_CHILDREN;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(archive);
    state.ResumeTiming();
    const double before = CpuSeconds(who);
    Archive(ours, tree, archive);
    cpu += CpuSeconds(who) - before;
  }
  fs::remove(archive);
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Archive)->ArgNames({"large", "tar"})->ArgsProduct({{0, 1}, {0, 1}})->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Extract(benchmark::State &state) {
  const fs::path &tree = Tree(state.range(0));
  const bool ours = state.range(1) == 0;
  // Both sides read the archive tar made, the one every other program would hand over.
  const fs::path archive = Folder() / "source.tar";
  if (!fs::exists(archive)) Archive(false, tree, archive);
  const fs::path into = Folder() / "out";
  const int who = ours ? RUSAGE_SELF : RUSAGE_CHILDREN;
  double cpu = 0;
  std::error_code ignored;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(into, ignored);
    fs::create_directories(into);
    state.ResumeTiming();
    const double before = CpuSeconds(who);
    Extract(ours, archive, into);
    cpu += CpuSeconds(who) - before;
  }
  fs::remove_all(into, ignored);
  fs::remove(archive);
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Extract)->ArgNames({"large", "tar"})->ArgsProduct({{0, 1}, {0, 1}})->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
