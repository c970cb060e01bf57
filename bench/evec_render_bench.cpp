// Drawing vector layers: a GeoPackage of 100 000 arcs (random walks of 10 vertices) and one of
// 10 000 polygons (random convex figures of 5 to 8 vertices), written here with OGR, opened through
// the registry and the GeoPackage plug-in and drawn with evec_Render into a drawing of 2048 x 2048
// pixels (a memory device, no anti-aliasing): the arcs in a solid line 1 pixel wide, the polygons
// filled and outlined 1 pixel wide. Ours runs directly (every feature read through the plug-in)
// and through a feature cache (filled by one drawing first, then drawn from). Beside it, cairo
// strokes and fills the same geometry, read once into memory, with the same widths into an ARGB32
// surface of the same size without anti-aliasing. The plug-in's read slots are timed in place, so
// the counters give the share of the time spent reading. A last run draws each layer step by step
// with evec_RenderIncremental and the real clock (a look at it every 100 features) and counts the
// steps that return within the 0.2 s budget +/- 10 %. A ratio table of CPU times, ours over cairo,
// ends the output.
//
// Point symbols: a GeoPackage of 10 000 points, each drawn with a symbol of one filled square 8
// pixels wide (its label symbol), directly and through a feature cache, beside the same 10 000
// squares drawn as plain markers: one eevg_DrawPolygon each, of the same fill, into the same
// drawing.
#include <benchmark/benchmark.h>

#include <cairo.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "eant_coord.h"
#include "eant_element.h"
#include "eant_group.h"
#include "eant_init.h"
#include "eant_symbol.h"
#include "eant_vertex.h"
#include "ecfg.h"
#include "eevg_bench_device.h"
#include "eevg_bench_report.h"
#include "efga.h"
#include "egda_points.h"
#include "evec_bench_layers.h"
#include "eint.h"
#include "evec.h"
#include "evec_formats.h"
#include "evec_layer.h"
#include "evec_render.h"
#include "evec_symbology.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kProgram = "evec_render_bench";
constexpr int32_t kSize = 2048;
constexpr int32_t kArcs = 100000, kArcVertices = 10, kPolygons = 10000, kPoints = 10000;
constexpr double kMarker = 8; // the symbols' and markers' width, pixels
constexpr double kStep = 12;
constexpr int32_t kStepInterval = 100; // features between two looks at the clock in the stepped run

using Figure = std::vector<double>; // x0, y0, x1, y1, ... (pixels, y upward)

// ---- The plug-in's read slots, timed -------------------------------------------------------------

EvecFuncts gPlugin{};
int64_t gReadNanoseconds = 0;

struct Clock {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  ~Clock() {
    gReadNanoseconds +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  }
};

int32_t TimedReadArc(MVS *layer, Egda_BaseData *points, int32_t zero, int32_t record, int32_t *a, int32_t *b,
                     Eerr_ErrorReport **err) {
  Clock clock;
  return gPlugin.ReadArc(layer, points, zero, record, a, b, err);
}
Efga_CoordinateBlock *TimedReadArcM(MVS *layer, int32_t record, int32_t *parts, int32_t *out, Eerr_ErrorReport **err) {
  Clock clock;
  return gPlugin.ReadArcM(layer, record, parts, out, err);
}
Efga_CoordinateBlock *TimedGetPolyCoords(MVS *layer, int32_t record, Egda_BaseData *points, Eerr_ErrorReport **err) {
  Clock clock;
  return gPlugin.GetPolyCoords(layer, record, points, err);
}

// ---- Data ------------------------------------------------------------------------------------

[[noreturn]] void Fail(const char *what) { taviron::bench::LayerBenchFail(kProgram, what); }

class Data {
public:
  static Data &Get() {
    static Data data;
    return data;
  }

  void Remove() {
    for (MVS **layer : {&arcLayer, &polygonLayer, &pointLayer}) {
      if (!*layer) continue;
      (*layer)->functs = original_;
      evec_LayerClose(*layer, nullptr);
      *layer = nullptr;
    }
    exfr_XFormFree(&identity, nullptr);
    eant_CoordSysConversionFree(&conversion);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::vector<Figure> arcs, polygons, points;
  MVS *arcLayer = nullptr, *polygonLayer = nullptr, *pointLayer = nullptr;
  Eant_CoordSysConversion *conversion = nullptr;
  _exfr_XForm *identity = nullptr;
  Eint_InitToolkitData *toolkit = nullptr;

private:
  Data() {
    dir_ = taviron::bench::LayerBenchFolder(kProgram);
    MakeFigures();
    Write(dir_ + "/arcs.gpkg", arcs, wkbLineString);
    Write(dir_ + "/polygons.gpkg", polygons, wkbPolygon);
    Write(dir_ + "/points.gpkg", points, wkbPoint);
    StartToolkit();
    arcLayer = Open(dir_ + "/arcs.gpkg", kArcs);
    polygonLayer = Open(dir_ + "/polygons.gpkg", kPolygons);
    pointLayer = Open(dir_ + "/points.gpkg", kPoints);
    Symbolize();
  }

  void MakeFigures() {
    std::mt19937 engine(5);
    std::uniform_real_distribution<double> where(kStep * kArcVertices, kSize - kStep * kArcVertices - 1);
    std::uniform_real_distribution<double> step(-kStep, kStep), radius(4, 20), unit(0, 1);
    std::uniform_int_distribution<int> corners(5, 8);
    arcs.resize(kArcs);
    for (Figure &xy : arcs) {
      double x = where(engine), y = where(engine);
      for (int32_t k = 0; k < kArcVertices; ++k, x += step(engine), y += step(engine)) {
        xy.push_back(x);
        xy.push_back(y);
      }
    }
    polygons.resize(kPolygons);
    for (Figure &xy : polygons) {
      const double x = where(engine), y = where(engine), r = radius(engine), turn = unit(engine);
      const int n = corners(engine);
      for (int k = 0; k <= n; ++k) { // closed
        const double a = 2 * M_PI * (k % n + turn) / n;
        xy.push_back(x + r * std::cos(a));
        xy.push_back(y + r * std::sin(a));
      }
    }
    points.resize(kPoints);
    for (Figure &xy : points) xy = {where(engine), where(engine)};
  }

  static void Write(const std::string &path, const std::vector<Figure> &figures, OGRwkbGeometryType type) {
    taviron::bench::WriteGeoPackage(kProgram, path, type, figures.size(), [&](std::size_t i, OGRGeometryH line) {
      for (std::size_t k = 0; k < figures[i].size(); k += 2) OGR_G_AddPoint_2D(line, figures[i][k], figures[i][k + 1]);
    });
  }

  void StartToolkit() {
    toolkit = taviron::bench::StartVectorToolkit(kProgram, dir_);
    // One point of line width is one pixel.
    Eerr_ErrorReport *err = nullptr;
    conversion = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "points", "meters", &err);
    identity = exfr_XFormNew();
    if (!conversion || !identity) Fail("the conversion");
  }

  MVS *Open(const std::string &path, int32_t count) {
    Eerr_ErrorReport *err = nullptr;
    MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
    if (!layer) Fail("evec_LayerOpen");
    eerr_DeleteErrorReportEx(&err);
    if (std::max({evec_GetTotalNumberArcElements(layer), evec_GetTotalNumberPolyElements(layer),
                  evec_GetTotalNumberPointElements(layer)}) != count)
      Fail("the feature count");
    if (!original_) {
      original_ = layer->functs;
      gPlugin = *original_;
      timed_ = gPlugin;
      timed_.ReadArc = TimedReadArc;
      timed_.ReadArcM = TimedReadArcM;
      timed_.GetPolyCoords = TimedGetPolyCoords;
    }
    eerr_DeleteErrorReportEx(&err);
    layer->functs = &timed_;
    return layer;
  }

  // Arcs in a blue line 1 pixel wide; polygons filled green, outlined dark green 1 pixel wide.
  void Symbolize() {
    Eerr_ErrorReport *err = nullptr;
    Evec_Symbology *arcs = arcLayer->symbology, *polygons = polygonLayer->symbology;
    arcs->arc.defaultStyle.style = evec_SymbologyCreateSolidLine(
        arcs->styleLibrary, evec_SymbologyCreateColor(arcs->styleLibrary, 20, 60, 200, 1.0, &err), "points", 1.0, 0,
        &err);
    Eant_StyleLibrary *library = polygons->styleLibrary;
    const int32_t outline = evec_SymbologyCreateSolidLine(
        library, evec_SymbologyCreateColor(library, 30, 90, 30, 1.0, &err), "points", 1.0, 0, &err);
    polygons->polygon.defaultStyle.style = evec_SymbologyCreateOutlinedSolidFill(
        library, evec_SymbologyCreateColor(library, 140, 200, 100, 1.0, &err), outline, 0, &err);
    if (err) Fail("the symbologies");
    SquareSymbol();
  }

  // The point layer's label symbol: a square of kMarker pixels filled red, as one polygon element
  // of a group made a symbol of the layer's symbol library.
  void SquareSymbol() {
    Eerr_ErrorReport *err = nullptr;
    Evec_Symbology &s = *pointLayer->symbology;
    Eant_StyleLibrary *styles = s.symbolLibrary->styleLibrary;
    const int32_t fill =
        evec_SymbologyCreateSolidFill(styles, evec_SymbologyCreateColor(styles, 200, 30, 30, 1.0, &err), 1, &err);
    Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, 4, 1, EGDA_TYPE_F64, &err);
    const double square[] = {-1, -1, 1, -1, 1, 1, -1, 1};
    const taviron::lower::PointView corners(*block->parts[0]);
    for (int32_t j = 0; j < 4; ++j) corners.Set(j, square[2 * j], square[2 * j + 1]);
    Eant_Element *polygon = eant_PolygonElementSetValues(nullptr, nullptr, conversion, &err, EANT_ELEMKEY_POLYGONCOORDS,
                                                         EANT_LOCAL, block, EANT_ELEMKEY_FILLSTYLE, fill, EANT_ELEMKEY_END);
    efga_CoordBlockDelete(block, nullptr);
    Eant_Element *group = eant_GroupElementSetValues(nullptr, nullptr, conversion, &err, EANT_ELEMKEY_NAME, "square",
                                                     EANT_ELEMKEY_CHILDREN, polygon, EANT_ELEMKEY_END);
    const int32_t number = eant_SymbolDataMakeFromGroupAndAddToLibrary(s.symbolLibrary, group, "square", conversion, &err);
    eant_ElementFreeElement(&group);
    s.label.displayed = EMSC_TRUE;
    // Size, override colour (none) and the coordinate system of the size: kMarker wide in map
    // units, which are pixels here (a symbol's longer side is one unit of its size).
    if (err || !evec_SymbologyStyleInfoSetValues(&s.label.defaultStyle, number, nullptr, "meters", 3, &err))
      Fail("the point symbol");
    s.label.defaultStyle.params[0] = kMarker;
    s.label.defaultStyle.params[1] = -1;
    s.label.defaultStyle.params[2] = EVEC_SYMBOLOGY_COORD_MAP;
  }

  std::string dir_;
  EvecFuncts *original_ = nullptr;
  EvecFuncts timed_{};
};

// ---- Ours ------------------------------------------------------------------------------------

// A drawing of the whole square on a memory device; world units are pixels.
struct Target : taviron::bench::Target<taviron::bench::Memory<kSize>> {
  Target() : taviron::bench::Target<taviron::bench::Memory<kSize>>(kSize, kSize) {
    if (!drawing) Fail("eevg_DrawingInit");
  }
};

// Render data drawing through the node's caches over the whole target.
Evec_RenderData *CachedData(Evec_CacheRequestNode *node) {
  Evec_RenderData *data = evec_RenderDataCreate(nullptr);
  data->cacheSet = node;
  data->cacheToDrawing = exfr_XFormNew();
  data->viewBox = evec_BboxCreate(nullptr);
  const double corners[] = {-1, -1, kSize, kSize};
  std::memcpy(data->viewBox->origin, corners, sizeof corners);
  return data;
}

// One whole drawing; false when it reports.
bool Draw(MVS *layer, Target &target, Evec_CacheRequestNode *node) {
  Data &d = Data::Get();
  Eerr_ErrorReport *err = nullptr;
  if (!node) {
    evec_Render(layer, 0, d.identity, d.conversion, target.drawing, nullptr, nullptr, d.toolkit, &err);
  } else {
    Evec_RenderData *data = CachedData(node);
    while (!evec_RenderIncremental(layer, data, 0, d.identity, d.conversion, target.drawing, d.toolkit, &err) && !err) {
    }
    evec_RenderDataDelete(data, nullptr);
  }
  const bool ok = !err;
  eerr_DeleteErrorReportEx(&err);
  return ok;
}

enum Kind { kArcKind, kPolygonKind, kPointKind };

void Ours(benchmark::State &state, Kind kind, bool cached) {
  Data &d = Data::Get();
  MVS *layer = kind == kPolygonKind ? d.polygonLayer : kind == kPointKind ? d.pointLayer : d.arcLayer;
  Target target;
  Evec_CacheRequestNode *node = nullptr;
  if (cached) {
    node = evec_CacheRequest(layer, exfr_XFormNew());
    if (!Draw(layer, target, node)) state.SkipWithError("the drawing that fills the cache failed");
  }
  const int64_t read0 = gReadNanoseconds;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    if (!Draw(layer, target, node)) {
      state.SkipWithError("the drawing failed");
      break;
    }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double features =
      static_cast<double>(kind == kPolygonKind ? kPolygons : kind == kPointKind ? kPoints : kArcs) *
      static_cast<double>(state.iterations());
  state.counters["features/s"] = seconds > 0 ? features / seconds : 0;
  state.counters["read share"] = seconds > 0 ? 1e-9 * static_cast<double>(gReadNanoseconds - read0) / seconds : 0;
  if (node) evec_CacheReturn(layer, node);
}

// The layer drawn step by step with the real clock: how many steps return within the budget.
void Steps(benchmark::State &state, bool polygons) {
  Data &d = Data::Get();
  MVS *layer = polygons ? d.polygonLayer : d.arcLayer;
  Target target;
  int64_t steps = 0, within = 0, partial = 0;
  for (auto _ : state) {
    Evec_RenderData *data = evec_RenderDataCreate(nullptr);
    Eerr_ErrorReport *err = nullptr;
    for (;;) {
      const int32_t what = data->what;
      const auto start = std::chrono::steady_clock::now();
      const int32_t done =
          evec_RenderIncremental(layer, data, kStepInterval, d.identity, d.conversion, target.drawing, d.toolkit, &err);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (err || done) break;
      // The steps that ran out of budget inside a kind: those that stay in the state they drew.
      if (what == data->what && what != EVEC_RENDER_START) {
        ++partial;
        if (std::fabs(seconds - EVEC_RENDER_BUDGET) <= 0.1 * EVEC_RENDER_BUDGET) ++within;
      }
      ++steps;
    }
    eerr_DeleteErrorReportEx(&err);
    evec_RenderDataDelete(data, nullptr);
  }
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["budget steps"] = static_cast<double>(partial);
  state.counters["within 10%"] = partial ? static_cast<double>(within) / static_cast<double>(partial) : 0;
}

// ---- cairo -------------------------------------------------------------------------------------

void Cairo(benchmark::State &state, bool polygons) {
  const Data &d = Data::Get();
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t *cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, 1.0);
  const auto path = [&](const Figure &xy) {
    cairo_move_to(cr, xy[0], kSize - 1 - xy[1]);
    for (std::size_t k = 2; k < xy.size(); k += 2) cairo_line_to(cr, xy[k], kSize - 1 - xy[k + 1]);
  };
  for (auto _ : state) {
    if (polygons) {
      for (const Figure &xy : d.polygons) {
        path(xy);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 140 / 255.0, 200 / 255.0, 100 / 255.0);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 30 / 255.0, 90 / 255.0, 30 / 255.0);
        cairo_stroke(cr);
      }
    } else {
      cairo_set_source_rgb(cr, 20 / 255.0, 60 / 255.0, 200 / 255.0);
      for (const Figure &xy : d.arcs) {
        path(xy);
        cairo_stroke(cr);
      }
    }
    cairo_surface_flush(surface);
  }
  const int32_t count = polygons ? kPolygons : kArcs;
  state.counters["features/s"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// The same squares as the point symbols, each one eevg_DrawPolygon of the same fill.
void PlainMarkers(benchmark::State &state) {
  const Data &d = Data::Get();
  Target target;
  Eerr_ErrorReport *err = nullptr;
  Eevg_FillStyle *style = eevg_FillStyleCreate(&err);
  if (style && (style->pattern = eevg_FillPatternCreate(&err)) && !style->pattern->color)
    style->pattern->color = eevg_ColorCreate(&err);
  Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, 4, 1, EGDA_TYPE_F64, &err);
  if (!style || !block || !style->pattern || !style->pattern->color) Fail("the plain markers");
  style->fill = 1;
  style->trace = 0;
  *style->pattern->color = {0, 200, 30, 30, 255};
  const taviron::lower::PointView corners(*block->parts[0]);
  const double h = kMarker / 2;
  for (auto _ : state) {
    for (const Figure &xy : d.points) {
      corners.Set(0, xy[0] - h, xy[1] - h);
      corners.Set(1, xy[0] + h, xy[1] - h);
      corners.Set(2, xy[0] + h, xy[1] + h);
      corners.Set(3, xy[0] - h, xy[1] + h);
      eevg_DrawPolygon(target.drawing, style, block, &err);
    }
    if (err) {
      state.SkipWithError("eevg_DrawPolygon");
      break;
    }
  }
  eerr_DeleteErrorReportEx(&err);
  efga_CoordBlockDelete(block, nullptr);
  eevg_FillStyleFree(&style);
  state.counters["features/s"] =
      benchmark::Counter(static_cast<double>(kPoints), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OursArcs(benchmark::State &state) { Ours(state, kArcKind, false); }
void BM_OursArcsCached(benchmark::State &state) { Ours(state, kArcKind, true); }
void BM_CairoArcs(benchmark::State &state) { Cairo(state, false); }
void BM_OursPolygons(benchmark::State &state) { Ours(state, kPolygonKind, false); }
void BM_OursPolygonsCached(benchmark::State &state) { Ours(state, kPolygonKind, true); }
void BM_OursSymbols(benchmark::State &state) { Ours(state, kPointKind, false); }
void BM_OursSymbolsCached(benchmark::State &state) { Ours(state, kPointKind, true); }
void BM_PlainMarkers(benchmark::State &state) { PlainMarkers(state); }
void BM_CairoPolygons(benchmark::State &state) { Cairo(state, true); }
void BM_StepsArcs(benchmark::State &state) { Steps(state, false); }
void BM_StepsPolygons(benchmark::State &state) { Steps(state, true); }

BENCHMARK(BM_OursArcs)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursArcsCached)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CairoArcs)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursPolygons)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursPolygonsCached)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CairoPolygons)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursSymbols)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursSymbolsCached)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainMarkers)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StepsArcs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StepsPolygons)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
  Data::Get();
  const int rc = taviron::bench::RunWithRatios(argc, argv, {"cairo"},
                                               {{"arcs, direct", "BM_OursArcs", {"BM_CairoArcs"}},
                                                {"arcs, cached", "BM_OursArcsCached", {"BM_CairoArcs"}},
                                                {"polygons, direct", "BM_OursPolygons", {"BM_CairoPolygons"}},
                                                {"polygons, cached", "BM_OursPolygonsCached", {"BM_CairoPolygons"}},
                                                {"point symbols / plain markers", "BM_OursSymbols", {"BM_PlainMarkers"}},
                                                {"point symbols, cached / plain markers", "BM_OursSymbolsCached",
                                                 {"BM_PlainMarkers"}}},
                                               {"cairo", true});
  Data::Get().Remove();
  return rc;
}
