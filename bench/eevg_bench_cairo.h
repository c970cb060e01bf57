// The cairo side of the renderer benchmarks: each of cairo's benchmarks runs in its three
// antialias modes, the columns of the table of ratios.
#ifndef TAVIRON_BENCH_EEVG_BENCH_CAIRO_H
#define TAVIRON_BENCH_EEVG_BENCH_CAIRO_H

#include <benchmark/benchmark.h>

#include <cairo.h>

#include <string>
#include <vector>

namespace taviron::bench {

// Registers run(state, mode) as "<label>/cairo:<mode>" in each antialias mode of cairo (none,
// default, fast); gives their names in that order.
template <class Run> std::vector<std::string> RegisterCairoModes(const std::string &label, Run run) {
  static constexpr struct {
    const char *name;
    cairo_antialias_t mode;
  } kModes[] = {{"none", CAIRO_ANTIALIAS_NONE}, {"default", CAIRO_ANTIALIAS_DEFAULT}, {"fast", CAIRO_ANTIALIAS_FAST}};
  std::vector<std::string> names;
  for (const auto &m : kModes) {
    names.push_back(label + "/cairo:" + m.name);
    benchmark::RegisterBenchmark(names.back().c_str(),
                                 [run, mode = m.mode](benchmark::State &state) { run(state, mode); })
        ->Unit(benchmark::kMillisecond);
  }
  return names;
}

} // namespace taviron::bench

#endif
