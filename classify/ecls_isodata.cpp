// ISODATA clustering: the worker record over the worker area and the minimum-distance rule that
// books each pixel's moves between clusters into the worker's deltas.
#include <algorithm>
#include <cfloat>
#include <cstdint>

#include "ecls.h"
#include "ecls_internal.h"
#include "efio.h"
#include "egda_pixel.h"
#include "emsc.h"
#include "empu.h"
#include "internal.h"
#include "ownership.h"

namespace lower = taviron::lower;
using taviron::ecls::Variable;

namespace {

// The nearest remaining mean of the pixel: the first strictly nearer one wins, and the search
// stops at a mean within its nearest-neighbour distance. -1 when every mean is dropped.
int32_t NearestCluster(const double *x, double *const *means, const double *nearest, int32_t n, int32_t bands) {
  double best = DBL_MAX;
  int32_t chosen = -1;
  for (int32_t c = 0; c < n; ++c) {
    const double *m = means[c];
    if (!m) continue;
    // The whole sum: a partial one already not below best could only stay so, and for the few
    // bands of an image the branch per band costs more than the terms it saves.
    double d = 0.0;
    for (int32_t b = 0; b < bands; ++b) {
      const double t = x[b] - m[b];
      d += t * t;
    }
    if (!(d < best)) continue;
    chosen = c;
    if (nearest && d <= nearest[c]) break;
    best = d;
  }
  return chosen;
}

// Adds the pixel (sign +1) to cluster c's deltas, or takes it away (sign -1).
void Book(const Ecls_IsodataSM &worker, int32_t c, const double *x, int32_t bands, double sign) {
  worker.classDeltas[c] += sign;
  double *sums = worker.sumDeltas[c];
  for (int32_t b = 0; b < bands; ++b) sums[b] += sign * x[b];
}

} // namespace

extern "C" {

Ecls_IsodataSM *ecls_IsodataSMCreate(int32_t n, int32_t, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::HeapPtr<Ecls_IsodataSM> record(lower::HeapNew<Ecls_IsodataSM>());
  if (!record) {
    lower::Report(err, "ecls_IsodataSMCreate", 1, "Unable to allocate Isodata shared memory structure");
    return nullptr;
  }
  if (!(record->sumDeltas = lower::HeapNewArray<double *>(n))) {
    lower::Report(err, "ecls_IsodataSMCreate", 2, "Unable to allocate Isodata shared memory structure");
    return nullptr;
  }
  return record.release();
} TAVIRON_GUARD(err, nullptr)

void ecls_IsodataSMDelete(Ecls_IsodataSM *record, int32_t, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!record) return;
  emsc_HeapFree(record->sumDeltas);
  emsc_HeapFree(record);
} TAVIRON_GUARD_VOID(err)

void ecls_MapSharedMemory(Empu_SharedMemory *memory, Ecls_IsodataSM *record, int32_t worker, int32_t n,
                          int32_t bands, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!memory || !memory->address || !record || !record->sumDeltas || worker < 0 || n < 0 || bands < 0) return;
  const int64_t regionSize = int64_t{n} * (bands + 1) + bands + 1;
  double *region = static_cast<double *>(memory->address) + worker * regionSize;
  record->changes = reinterpret_cast<int32_t *>(region);
  record->classDeltas = region + 1;
  for (int32_t c = 0; c < n; ++c) record->sumDeltas[c] = region + 1 + n + int64_t{c} * bands;
  record->pixel = region + 1 + n + int64_t{n} * bands;
} TAVIRON_GUARD_VOID(err)

void ecls_PrintSharedMemory(const Ecls_IsodataSM *record, int32_t n, int32_t bands) try {
  if (!record || !record->changes) return;
  efio_Printf("changecount = %ld\n", static_cast<long>(*record->changes));
  for (int32_t c = 0; c < n; ++c) {
    efio_Printf("  classdelta[%ld] = %lf\n", static_cast<long>(c), record->classDeltas[c]);
    for (int32_t b = 0; b < bands; ++b)
      efio_Printf("    sumdelta[%ld][%ld] = %lf\n", static_cast<long>(c), static_cast<long>(b),
                  record->sumDeltas[c][b]);
  }
  efio_Printf("\n\n");
} TAVIRON_GUARD_QUIET_VOID

void ecls_Isodata_F64(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *data,
                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const auto *d = data ? static_cast<const Ecls_IsodataData *>(data->data) : nullptr;
  if (!d || !output || output->count < 1 || !input || input->count < 1 || !d->means || !d->values ||
      !d->workerRecord)
    return;
  const int32_t n = Variable(d->classCount), bands = Variable(d->bandCount);
  const Egda_BaseDataStack &in = *input->stacks[0];
  if (n < 1 || bands < 1 || in.count < bands) return;
  ecls_MapSharedMemory(d->workerMemory, d->workerRecord, empu_GetCpuNumber(), n, bands, nullptr);
  const Ecls_IsodataSM &worker = *d->workerRecord;
  if (!worker.changes) return;
  Egda_BaseData &out = *output->stacks[0]->layers[0];
  const bool first = Variable(d->iteration) == 0;
  const bool zeros = Variable(d->classifyZeros) != 0;
  const Ecls_ClassValues &values = *d->values;
  double *x = worker.pixel;
  // The block is the first band's rows and columns (an edge block is smaller than the buffers).
  const int32_t rows = std::min(in.layers[0]->rows, out.rows),
                columns = std::min(in.layers[0]->columns, out.columns);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t col = 0; col < columns; ++col) {
      double &written = lower::At<double>(out, r, col);
      if (input->mask && !lower::At<uint8_t>(*input->mask, r, col)) {
        written = 0.0;
        continue;
      }
      bool allZero = true;
      for (int32_t b = 0; b < bands; ++b) allZero = (x[b] = lower::At<double>(*in.layers[b], r, col)) == 0.0 && allZero;
      const int32_t c = allZero && !zeros ? -1 : NearestCluster(x, d->means, d->nearest, n, bands);
      if (c < 0) {
        written = 0.0;
        continue;
      }
      const int32_t value = values.values[c];
      if (first) {
        ++*worker.changes;
        Book(worker, c, x, bands, 1.0);
      } else if (const double old = written; old != 0.0 && old != value) {
        ++*worker.changes;
        Book(worker, c, x, bands, 1.0);
        // The previous cluster, when the value read back names one.
        const int32_t o = old >= 1.0 && old < values.indexCount ? values.indexOfValue[static_cast<int32_t>(old)] : -1;
        if (o >= 0 && o < n) Book(worker, o, x, bands, -1.0);
      }
      written = value;
    }
} TAVIRON_GUARD_VOID(err)

} // extern "C"
