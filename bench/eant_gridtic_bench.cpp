// A projected map grid: a grid/tic group of 20 x 20 geographic grid values (full grid lines) over
// a UTM frame of 100 km at 1:40 000 is generated again and again; every projection the generator
// asks for (one point per call) is counted through the linker's wrapping of the projection call.
// Beside it, the same points projected one at a time through the projection call, as the
// generator does, and by PROJ in one batched call (proj_trans_generic) per direction, the floor
// any one-point-at-a-time scheme is measured against.
#include <benchmark/benchmark.h>
#include <proj.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "eant.h"
#include "eint.h"
#include "eprj.h"
#include "estr.h"
#include "projection_record.h"

namespace {

// The input point of one projection call, kept so that the same work can be replayed later without
// the generator. Only the first point of a call is stored.
struct Call {
  bool toData; // grid (geographic) to data (UTM)
  double x, y;
};
// Null except while Recorded runs, which points it at a vector of its own; the projection wrapper
// appends only while it is set.
std::vector<Call> *recording = nullptr; // the calls of one generation, when recorded
// Raised by the wrappers below for every call that passes through them, whichever benchmark causes
// it, so a benchmark that reports them must zero them first.
int64_t projectCalls = 0, intersectCalls = 0;

} // namespace

extern "C" {
// With the linker's --wrap option, undefined references to a symbol go to its __wrap_ function,
// and __real_ names the wrapped function itself. The names are matched as plain symbols, hence the
// C linkage, and each wrapper must keep the exact signature of the function it stands in for.
Eprj_Points *__real_eprj_ProjectWithUnits(const char *, Eprj_MapProjection *, const char *, Eprj_MapProjection *,
                                          const Eprj_Points *, Eprj_Points *, Eerr_ErrorReport **);
Eprj_Points *__wrap_eprj_ProjectWithUnits(const char *fromUnits, Eprj_MapProjection *from, const char *toUnits,
                                          Eprj_MapProjection *to, const Eprj_Points *in, Eprj_Points *out,
                                          Eerr_ErrorReport **err) {
  ++projectCalls;
  // The direction is read from the first letter of the source units: "dd" means from the grid to
  // the data, while "meters" or a null string means the other way. Empty calls are counted above
  // but not recorded.
  if (recording && in && in->count > 0)
    recording->push_back({fromUnits && fromUnits[0] == 'd', in->points[0].x, in->points[0].y});
  return __real_eprj_ProjectWithUnits(fromUnits, from, toUnits, to, in, out, err);
}
Eprj_IntersectPtr *__real_eprj_IntersectXcoordWithFrame(const char *, Eprj_MapProjection *, const Egda_BaseData *,
                                                        const char *, Eprj_MapProjection *, double, Eerr_ErrorReport **);
Eprj_IntersectPtr *__wrap_eprj_IntersectXcoordWithFrame(const char *a, Eprj_MapProjection *b, const Egda_BaseData *c,
                                                        const char *d, Eprj_MapProjection *e, double f,
                                                        Eerr_ErrorReport **g) {
  // The x and the y wrapper share this counter, so the reported number is the sum of both kinds.
  ++intersectCalls;
  return __real_eprj_IntersectXcoordWithFrame(a, b, c, d, e, f, g);
}
Eprj_IntersectPtr *__real_eprj_IntersectYcoordWithFrame(const char *, Eprj_MapProjection *, const Egda_BaseData *,
                                                        const char *, Eprj_MapProjection *, double, Eerr_ErrorReport **);
Eprj_IntersectPtr *__wrap_eprj_IntersectYcoordWithFrame(const char *a, Eprj_MapProjection *b, const Egda_BaseData *c,
                                                        const char *d, Eprj_MapProjection *e, double f,
                                                        Eerr_ErrorReport **g) {
  ++intersectCalls;
  return __real_eprj_IntersectYcoordWithFrame(a, b, c, d, e, f, g);
}
}

namespace {

// Owns the toolkit, projections and grid element that the benchmarks work on. The package is
// started before any element or conversion is made.
struct Fixture {
  Eint_InitToolkitData *toolkit = nullptr;
  Eant_CoordSysConversion *conversion = nullptr;
  Eprj_ProParameters *utm = nullptr, *geographic = nullptr;
  Eant_Element *grid = nullptr;
  Fixture() {
    toolkit = eint_InitToolkit(nullptr);
    eant_Init(toolkit, nullptr);
    conversion = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1000, 1000, 0, 0, "inches", "meters", nullptr);
    utm = taviron::testing::ProjectionRecord(1, 11);
    geographic = taviron::testing::ProjectionRecord(0, 0);
    Egda_BaseData *corners = egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
    // Corners as x, y pairs in metres: lower left, upper left, upper right, lower right. Each side
    // is 100 000 long, for example 500000 - 400000.
    const double frame[] = {400000, 3600000, 400000, 3700000, 500000, 3700000, 500000, 3600000};
    for (int j = 0; j < 4; ++j) {
      // Point j starts j * pitch bytes from the origin; the pitch comes from the matrix rather
      // than being assumed to be two doubles.
      reinterpret_cast<double *>(corners->origin + j * corners->pitch)[0] = frame[2 * j];
      reinterpret_cast<double *>(corners->origin + j * corners->pitch)[1] = frame[2 * j + 1];
    }
    Estr_StringList *none = estr_StringListCreate(0, nullptr);
    // The arguments are keys, each followed by its own values, up to the closing EANT_ELEMKEY_END.
    // The same corners serve as the frame and as the data area.
    grid = eant_GridTicGroupElementSetValues(
        nullptr, nullptr, conversion, nullptr, EANT_ELEMKEY_GRIDTICFRAMECORNERS, corners,
        EANT_ELEMKEY_GRIDTICFRAMEDATACORNERS, corners, EANT_ELEMKEY_GRIDTICHORIZLABELS, none,
        EANT_ELEMKEY_GRIDTICVERTLABELS, none, EANT_ELEMKEY_GRIDTICSIZEUNITS, "inches", EANT_ELEMKEY_GRIDTICUNITTYPE,
        GT_DD, EANT_ELEMKEY_GRIDTICHORIZONTAL, 0, 1, 0.1, 0.0, 0.0, -118.0, 0.05, EANT_ELEMKEY_GRIDTICVERTICAL, 0, 1,
        0.1, 0.0, 0.0, 32.55, 0.045, EANT_ELEMKEY_GRIDTICDESTPROJ, geographic, EANT_ELEMKEY_END);
    // The grid/tic record hangs below the group that is the element's info. Twenty longitudes from
    // -118 in steps of 0.05 end at -117.05, and twenty latitudes from 32.55 in steps of 0.045 end
    // at 33.405.
    auto *record = static_cast<Eant_GridTic *>(static_cast<Eant_Group *>(grid->info)->record);
    record->horizNumberOfTics = record->vertNumberOfTics = 20;
    estr_StringListDelete(none, nullptr);
    egda_BaseDataDelete(corners, nullptr);
  }
  ~Fixture() {
    eant_ElementFreeElement(&grid);
    eprj_ProParametersFree(&utm);
    eprj_ProParametersFree(&geographic);
    eant_CoordSysConversionFree(&conversion);
  }
  // Regenerates the one shared element. Success is judged by the error slot alone, so it is read
  // before the report is deleted.
  bool Generate() {
    Eerr_ErrorReport *err = nullptr;
    eant_GridTicGroupElementGenerateGridTic(grid, nullptr, conversion, conversion, utm, 0, &err);
    const bool ok = err == nullptr;
    eerr_DeleteErrorReportEx(&err);
    return ok;
  }
  // Points of the full grid lines.
  int64_t LinePoints() const {
    // Counts what the latest Generate left among the element's children; children that are not
    // polylines, or that have no coordinates, add nothing.
    int64_t points = 0;
    for (const Eant_Element *child = grid->child; child; child = child->next) {
      const auto *line = child->elmType == EANT_POLYLINE ? static_cast<const Eant_Polyline *>(child->info) : nullptr;
      if (!line || !line->coords || !line->coords->coords) continue;
      for (int32_t p = 0; p < line->coords->coords->count; ++p) points += line->coords->coords->parts[p]->columns;
    }
    return points;
  }
};

// Built on first use and kept until the program ends. The benchmarks call it before their timed
// loops, so the set-up is not measured.
Fixture &Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_GenerateProjectedGrid(benchmark::State &state) {
  Fixture &f = Shared();
  // The library may run this function several times while it settles on an iteration count, so
  // each run starts from zero.
  projectCalls = intersectCalls = 0;
  int64_t generations = 0;
  for (auto _ : state) {
    if (!f.Generate()) {
      state.SkipWithError("generation failed");
      break;
    }
    ++generations;
  }
  // Without a single success there is nothing to average, and the divisions below would divide by
  // zero.
  if (generations == 0) return;
  state.counters["projections"] = static_cast<double>(projectCalls) / generations;
  state.counters["intersections"] = static_cast<double>(intersectCalls) / generations;
  state.counters["line_points"] = static_cast<double>(f.LinePoints());
  // kIsRate divides the total by the measured time, so this total must not be averaged per
  // generation first.
  state.counters["projections_per_s"] =
      benchmark::Counter(static_cast<double>(projectCalls), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GenerateProjectedGrid)->Unit(benchmark::kMillisecond);

// The projections of one generation.
std::vector<Call> Recorded() {
  std::vector<Call> calls;
  // The pointer refers to a local vector, so it must be cleared before returning; otherwise later
  // projections would append to a vector that is gone.
  recording = &calls;
  Shared().Generate();
  recording = nullptr;
  return calls;
}

// The points of one generation's projections, one call each, as the generator makes them.
void BM_OnePointCalls(benchmark::State &state) {
  Fixture &f = Shared();
  const std::vector<Call> calls = Recorded();
  // Projections and point buffers are made once, outside the loop, so only the projection calls
  // and the copying of coordinates are timed.
  Eprj_MapProjection *grid = eprj_ProjectionInit(f.toolkit, f.geographic, nullptr);
  Eprj_MapProjection *data = eprj_ProjectionInit(f.toolkit, f.utm, nullptr);
  Eprj_Points *in = eprj_PointsCreate(1, nullptr), *out = eprj_PointsCreate(1, nullptr);
  for (auto _ : state) {
    for (const Call &c : calls) {
      in->points[0].x = c.x;
      in->points[0].y = c.y;
      // Calling the __real_ function directly bypasses the wrapper, leaving the counters alone and
      // its overhead out of the timing.
      benchmark::DoNotOptimize(c.toData ? __real_eprj_ProjectWithUnits("dd", grid, "meters", data, in, out, nullptr)
                                        : __real_eprj_ProjectWithUnits("meters", data, "dd", grid, in, out, nullptr));
    }
  }
  state.counters["points"] = static_cast<double>(calls.size());
  eprj_PointsFree(&in);
  eprj_PointsFree(&out);
  eprj_ProjectionFree(&grid);
  eprj_ProjectionFree(&data);
}
BENCHMARK(BM_OnePointCalls)->Unit(benchmark::kMillisecond);

// The points of one generation's projections, each direction in one call of PROJ.
void BM_BatchedProj(benchmark::State &state) {
  const std::vector<Call> calls = Recorded();
  // One batched call handles a single direction, so the points are split by direction; their
  // original interleaving is lost.
  std::vector<double> toDataX, toDataY, toGridX, toGridY;
  for (const Call &c : calls) {
    (c.toData ? toDataX : toGridX).push_back(c.x);
    (c.toData ? toDataY : toGridY).push_back(c.y);
  }
  PJ_CONTEXT *context = proj_context_create();
  PJ *raw = proj_create_crs_to_crs(context, "+proj=longlat +ellps=WGS84 +type=crs",
                                   "+proj=utm +zone=11 +ellps=WGS84 +units=m +type=crs", nullptr);
  // Normalising fixes the axis order to longitude, latitude and easting, northing, matching the
  // recorded x and y. It returns a separate object, so the raw one is destroyed either way;
  // proj_destroy accepts null.
  PJ *pj = raw ? proj_normalize_for_visualization(context, raw) : nullptr;
  proj_destroy(raw);
  if (!pj) {
    state.SkipWithError("PROJ cannot make the transformation");
    proj_context_destroy(context);
    return;
  }
  std::vector<double> ax, ay, bx, by;
  for (auto _ : state) {
    // PROJ overwrites its input arrays, so each iteration starts from fresh copies; otherwise the
    // second pass would transform results instead of points. The copying is part of the measured
    // time.
    ax = toDataX, ay = toDataY, bx = toGridX, by = toGridY;
    // The stride is one double because x and y lie in separate arrays; z and time are absent,
    // given as null with count 0. The same transformation run inverse serves the metres to degrees
    // points.
    proj_trans_generic(pj, PJ_FWD, ax.data(), sizeof(double), ax.size(), ay.data(), sizeof(double), ay.size(),
                       nullptr, 0, 0, nullptr, 0, 0);
    proj_trans_generic(pj, PJ_INV, bx.data(), sizeof(double), bx.size(), by.data(), sizeof(double), by.size(),
                       nullptr, 0, 0, nullptr, 0, 0);
    benchmark::DoNotOptimize(ax.data());
    benchmark::DoNotOptimize(bx.data());
  }
  state.counters["points"] = static_cast<double>(calls.size());
  // The transformation belongs to the context, so it is destroyed first.
  proj_destroy(pj);
  proj_context_destroy(context);
}
BENCHMARK(BM_BatchedProj)->Unit(benchmark::kMillisecond);

} // namespace
