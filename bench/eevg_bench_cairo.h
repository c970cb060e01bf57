// The cairo side of the renderer benchmarks: the target they draw on, and each of cairo's
// benchmarks run in its three antialias modes, the columns of the table of ratios.
#ifndef TAVIRON_BENCH_EEVG_BENCH_CAIRO_H
#define TAVIRON_BENCH_EEVG_BENCH_CAIRO_H

#include <benchmark/benchmark.h>

#include <cairo.h>

#include <string>
#include <vector>

namespace taviron::bench {

// A cairo image surface and its context in one antialias mode, freed together.
struct CairoTarget {
  cairo_surface_t *surface;
  cairo_t *cr;
  CairoTarget(cairo_format_t format, int width, int height, cairo_antialias_t mode)
      : surface(cairo_image_surface_create(format, width, height)), cr(cairo_create(surface)) {
    cairo_set_antialias(cr, mode);
  }
  CairoTarget(const CairoTarget &) = delete;
  CairoTarget &operator=(const CairoTarget &) = delete;
  ~CairoTarget() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  // The end of an iteration: the drawing finished and its pixels kept from the optimiser.
  void Keep() const {
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
};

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
