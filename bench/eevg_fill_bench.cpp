// Filled polygons against cairo on the same polygons, in one program: 1000 random 10-vertex
// polygons (one fill each), one noisy ring of 100 000 vertices, and 10 000 small rings in one
// fill, on a 4096 x 4096 target, with and without anti-aliasing. Ours draws each fill with one
// eevg_DrawPolygon call (a coordinate block of one part per ring, world units are pixels) onto a
// device writing RGBA into memory (a plain callback device, and the direct one that does the
// least per call);
// cairo into an ARGB32 image surface with the even-odd rule and antialias none, default, or fast
// (the 4 x 4 sample grid ours uses). The end of the output is the table of ratios ours / cairo
// of the medians over --benchmark_repetitions.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "eevg.h"
#include "eevg_bench_cairo.h"
#include "eevg_bench_device.h"
#include "eevg_bench_report.h"
#include "efga.h"

namespace {

constexpr int32_t kSize = 4096;

// Rings of points (pixels, y upward), each closed by repeating its first point; the rings of one
// shape have the same number of points.
struct Shape {
  std::vector<double> points;
  int32_t ringPoints = 0;
  void Add(const std::vector<double> &xy) {
    points.insert(points.end(), xy.begin(), xy.end());
    points.push_back(xy[0]);
    points.push_back(xy[1]);
    ringPoints = static_cast<int32_t>(xy.size() / 2) + 1;
  }
  int32_t Rings() const { return ringPoints ? static_cast<int32_t>(points.size() / 2) / ringPoints : 0; }
};

struct Scene {
  std::vector<Shape> fills; // one fill call each
};

std::vector<double> Polygon(std::mt19937 &random, double cx, double cy, double radius, int n,
                            double noise) {
  std::uniform_real_distribution<double> jitter(1 - noise, 1 + noise);
  std::vector<double> xy;
  for (int k = 0; k < n; ++k) {
    const double a = 2 * M_PI * k / n, r = radius * jitter(random);
    xy.push_back(std::clamp(cx + r * std::cos(a), 0.0, kSize - 1.0));
    xy.push_back(std::clamp(cy + r * std::sin(a), 0.0, kSize - 1.0));
  }
  return xy;
}

const Scene &RandomPolygons() {
  static const Scene scene = [] {
    std::mt19937 random(1);
    std::uniform_real_distribution<double> where(0, kSize), size(-200, 200);
    Scene s;
    for (int p = 0; p < 1000; ++p) {
      const double cx = where(random), cy = where(random);
      std::vector<double> xy;
      for (int k = 0; k < 10; ++k) {
        xy.push_back(std::clamp(cx + size(random), 0.0, kSize - 1.0));
        xy.push_back(std::clamp(cy + size(random), 0.0, kSize - 1.0));
      }
      s.fills.emplace_back();
      s.fills.back().Add(xy);
    }
    return s;
  }();
  return scene;
}

const Scene &BigPolygon() {
  static const Scene scene = [] {
    std::mt19937 random(2);
    Scene s;
    s.fills.emplace_back();
    s.fills.back().Add(Polygon(random, kSize / 2.0, kSize / 2.0, 1900, 100000, 0.05));
    return s;
  }();
  return scene;
}

const Scene &SmallRings() {
  static const Scene scene = [] {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> where(20, kSize - 20), radius(3, 12);
    Scene s;
    s.fills.emplace_back();
    for (int r = 0; r < 10000; ++r)
      s.fills.back().Add(Polygon(random, where(random), where(random), radius(random), 8, 0.2));
    return s;
  }();
  return scene;
}

// ---- Ours: a device writing RGBA into memory ---------------------------------------------------

using taviron::bench::FontPath;

Eevg_FillStyle *NewFill() {
  Eevg_FillStyle *style = eevg_FillStyleCreate(nullptr);
  style->fill = 1;
  style->pattern = eevg_FillPatternCreate(nullptr);
  style->pattern->color = eevg_ColorCreate(nullptr);
  *style->pattern->color = {0, 200, 40, 20, 255};
  return style;
}

// The shape as a coordinate block of one part per ring.
Efga_CoordinateBlock *BlockOf(const Shape &shape) {
  Efga_CoordinateBlock *block =
      efga_BaseCoordBlockCreate(2, shape.ringPoints, shape.Rings(), EGDA_TYPE_F64, nullptr);
  if (!block) return nullptr;
  for (int32_t r = 0; r < shape.Rings(); ++r) {
    Egda_BaseData *part = block->parts[r];
    for (int32_t k = 0; k < shape.ringPoints; ++k) {
      auto *column = reinterpret_cast<double *>(part->origin + static_cast<std::size_t>(k) * part->pitch);
      const std::size_t at = 2 * (static_cast<std::size_t>(r) * shape.ringPoints + k);
      column[0] = shape.points[at];
      column[1] = shape.points[at + 1];
    }
  }
  return block;
}

template <class Device> void Ours(benchmark::State &state, const Scene &scene, int32_t antiAlias) {
  FontPath();
  taviron::bench::BenchDrawing<Device> target(kSize, kSize, antiAlias);
  if (!target.drawing) {
    state.SkipWithError(target.err && target.err->message ? target.err->message : "no drawing");
    return;
  }
  std::vector<Efga_CoordinateBlock *> blocks;
  for (const Shape &s : scene.fills) blocks.push_back(BlockOf(s));
  Eevg_FillStyle *style = NewFill();
  if (std::find(blocks.begin(), blocks.end(), nullptr) != blocks.end()) state.SkipWithError("no block");
  for (auto _ : state) {
    for (Efga_CoordinateBlock *block : blocks)
      if (eevg_DrawPolygon(target.drawing, style, block, &target.err) != 0) {
        state.SkipWithError("fill failed");
        break;
      }
    benchmark::DoNotOptimize(target.memory.rgba.data());
  }
  eevg_FillStyleFree(&style);
  for (Efga_CoordinateBlock *block : blocks) efga_CoordBlockDelete(block, nullptr);
}

// ---- cairo ------------------------------------------------------------------------------------

void Cairo(benchmark::State &state, const Scene &scene, cairo_antialias_t antialias) {
  const taviron::bench::CairoTarget t(CAIRO_FORMAT_ARGB32, kSize, kSize, antialias);
  cairo_t *cr = t.cr;
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_source_rgb(cr, 200 / 255.0, 40 / 255.0, 20 / 255.0);
  for (auto _ : state) {
    for (const Shape &s : scene.fills) {
      for (int32_t r = 0; r < s.Rings(); ++r) {
        for (int32_t k = 0; k < s.ringPoints; ++k) {
          const std::size_t at = 2 * (static_cast<std::size_t>(r) * s.ringPoints + k);
          const double x = s.points[at], y = kSize - s.points[at + 1];
          if (k == 0) cairo_move_to(cr, x, y);
          else cairo_line_to(cr, x, y);
        }
        cairo_close_path(cr);
      }
      cairo_fill(cr);
    }
    t.Keep();
  }
}

} // namespace

int main(int argc, char **argv) {
  using taviron::bench::RatioRow;
  struct Named {
    const char *name;
    const Scene &(*scene)();
  };
  const Named scenes[] = {{"Random", RandomPolygons}, {"Big", BigPolygon}, {"Rings", SmallRings}};
  std::vector<RatioRow> rows;
  for (const Named &s : scenes) {
    const std::vector<std::string> cairo = taviron::bench::RegisterCairoModes(
        s.name, [s](benchmark::State &state, cairo_antialias_t mode) { Cairo(state, s.scene(), mode); });
    for (int32_t aa : {0, 1}) {
      for (const char *device : {"callback", "direct"}) {
        const std::string name = std::string(s.name) + "/ours:" + device + "/aa:" + std::to_string(aa);
        const bool direct = device[0] == 'd';
        benchmark::RegisterBenchmark(name.c_str(),
                                     [s, aa, direct](benchmark::State &state) {
                                       if (direct)
                                         Ours<taviron::bench::Direct<kSize>>(state, s.scene(), aa);
                                       else
                                         Ours<taviron::bench::Memory<kSize>>(state, s.scene(), aa);
                                     })
            ->Unit(benchmark::kMillisecond);
        rows.push_back({std::string(s.name) + (aa ? " aa " : " ") + device, name, cairo});
      }
    }
  }
  return taviron::bench::RunWithRatios(argc, argv, {"none", "default", "fast"}, rows);
}
