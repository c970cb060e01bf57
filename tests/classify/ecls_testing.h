// Signature sets, rule records and pixel blocks for the classification tests.
#ifndef TAVIRON_TESTS_CLASSIFY_ECLS_TESTING_H
#define TAVIRON_TESTS_CLASSIFY_ECLS_TESTING_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "eaoi.h"
#include "ecls.h"
#include "efga.h"
#include "egda.h"
#include "egda_pixel.h"
#include "eimg.h"
#include "emsc.h"
#include "eprj.h"
#include "esig.h"
#include "esta.h"
#include "estr.h"
#include "taviron_testing.h"

namespace taviron::testing {

// The entries of a string list, "(null)" for a null entry (none for a null list).
inline std::vector<std::string> StringsOf(const Estr_StringList *list) {
  std::vector<std::string> out;
  for (int32_t i = 0; list && i < list->count; ++i)
    out.emplace_back(list->strings[i] ? list->strings[i] : "(null)");
  return out;
}

// The entries of a list handed over, which is freed.
inline std::vector<std::string> TakeStrings(Estr_StringList *list) {
  std::vector<std::string> out = StringsOf(list);
  estr_StringListDelete(list, nullptr);
  return out;
}

inline Esig_Signature *SignatureOf(const Esig_SignatureArray *set, int32_t i) {
  return *static_cast<Esig_Signature **>(edlm_GetAddr(set->signatures, i, nullptr));
}

// One class: its value, band means and covariance (row by row, B x B; empty: none).
struct ClassSpec {
  int32_t value;
  std::vector<double> means;
  std::vector<double> covariance;
  double probability = 1.0;
};

// An area of interest of one member, the ring's polygon in the map's coordinates (null: those of
// a layer without map information, x the column and y minus the row); the ring is freed.
inline Eaoi_AreaOfInterest *AreaOfRing(Efga_CoordinateBlock *ring, const Eprj_MapInfo *map) {
  Eaoi_AreaOfInterest *aoi = eaoi_AreaOfInterestCreate(0, nullptr);
  Eaoi_AoiObject *member = eaoi_AoiObjectCreateFromCoordBlock(map, nullptr, ring, nullptr);
  eaoi_AddAoiObject(aoi, member, nullptr);
  eaoi_AoiObjectDelete(member, nullptr);
  efga_CoordBlockDelete(ring, nullptr);
  return aoi;
}

// A set of the classes, each with statistics and (given a covariance) its inverse.
inline Esig_SignatureArray *MakeSet(const std::vector<ClassSpec> &classes) {
  const auto bands = static_cast<int32_t>(classes.at(0).means.size());
  Esig_SignatureArray *set =
      esig_SignatureArrayCreate("test", static_cast<int32_t>(classes.size()), bands, nullptr);
  for (std::size_t c = 0; c < classes.size(); ++c) {
    Esig_Signature *s = SignatureOf(set, static_cast<int32_t>(c));
    s->value = classes[c].value;
    s->probability = classes[c].probability;
    s->stats = esta_AllStatsStackCreate(bands, 0, nullptr, nullptr);
    for (int32_t b = 0; b < bands; ++b) {
      s->stats->bands[b].pixelCount = 100;
      s->stats->bands[b].statistics.mean = classes[c].means[b];
    }
    if (classes[c].covariance.empty()) continue;
    for (int32_t i = 0; i < bands; ++i)
      for (int32_t j = 0; j < bands; ++j)
        lower::At<double>(*s->stats->covariance, i, j) = classes[c].covariance[i * bands + j];
    esig_SignatureCovarianceInvert(s, nullptr);
  }
  return set;
}

// Every precast array of a set and the three rule records over them; the "variables" are
// members, so a test switches a pre-selection on by setting them.
struct RuleSetup {
  explicit RuleSetup(Esig_SignatureArray *signatures, int32_t useProbabilities = 1) : set(signatures) {
    n = set->sigcount;
    bands = set->bandcount;
    means = ecls_MeansPreCast(set, nullptr);
    nearest = ecls_FindNearestDistances(nullptr, means, n, bands, nullptr);
    factors = ecls_InverseCovarianceDecompose(set, nullptr);
    constants = ecls_CalculateClassConstants(set, useProbabilities, nullptr);
    values = ecls_ValuesPreCast(set, nullptr);
    countArray.assign(static_cast<std::size_t>(n), 0);
    counts = {n, countArray.data()};
    countsVariable = &counts;
    pixel.resize(static_cast<std::size_t>(bands));
    difference.resize(static_cast<std::size_t>(bands));
    candidates.resize(static_cast<std::size_t>(n));
    for (int32_t c = 0; c < n; ++c) candidates[c] = c;
    minDist = {&countsVariable,   set,   pixel.data(), means, nearest, values,
               candidates.data(), &use,  &low,         &high, &pairs,  &overlap,
               &unclassified,     &zeros};
    maxLike = {&countsVariable, set,      pixel.data(),      means, factors, difference.data(),
               constants,       values,   candidates.data(), &use,  &low,    &high,
               &pairs,          &overlap, &unclassified,     &zeros};
    mahalan = {&countsVariable,
               set,
               pixel.data(),
               means,
               factors,
               difference.data(),
               values,
               candidates.data(),
               &use,
               &low,
               &high,
               &pairs,
               &overlap,
               &unclassified,
               &zeros};
  }
  ~RuleSetup() {
    ecls_MeansDelete(means, n);
    ecls_InverseCovarianceDelete(factors, n);
    emsc_HeapFree(nearest);
    emsc_HeapFree(constants);
    ecls_ClassValuesDelete(values);
    emsc_HeapFree(use);
    emsc_HeapFree(low);
    emsc_HeapFree(high);
    esig_SignatureArrayDelete(set, nullptr);
  }
  RuleSetup(const RuleSetup &) = delete;
  RuleSetup &operator=(const RuleSetup &) = delete;

  // Turns the parallelepiped rule on over the signatures' limits.
  void UseLimits() {
    use = ecls_UseflagPrecast(set, nullptr);
    low = ecls_LolimPrecast(set, nullptr);
    high = ecls_HilimPrecast(set, nullptr);
  }
  void *Record(Ecls_ClassifyFunction rule) const {
    if (rule == ecls_MinDist_F64 || rule == ecls_MinDistBest_F64)
      return const_cast<Ecls_MinDistData *>(&minDist);
    if (rule == ecls_MaxLike_F64 || rule == ecls_MaxLikeBest_F64)
      return const_cast<Ecls_MaxLikeData *>(&maxLike);
    return const_cast<Ecls_MahalanData *>(&mahalan);
  }

  Esig_SignatureArray *set;
  int32_t n = 0, bands = 0;
  double **means = nullptr, **factors = nullptr, *nearest = nullptr, *constants = nullptr;
  Ecls_ClassValues *values = nullptr;
  std::vector<int32_t> countArray;
  Ecls_ClassCounts counts{};
  Ecls_ClassCounts *countsVariable = nullptr;
  std::vector<double> pixel, difference;
  std::vector<int32_t> candidates;
  double **use = nullptr, **low = nullptr, **high = nullptr;
  Efsp_PairList *pairs = nullptr;
  int32_t overlap = ECLS_OVERLAP_FIRST, unclassified = ECLS_UNCLASSIFIED_ZERO, zeros = 1;
  Ecls_MinDistData minDist{};
  Ecls_MaxLikeData maxLike{};
  Ecls_MahalanData mahalan{};
};

// A block of pixels (band values per pixel) and its output buffers of `layers` layers.
struct PixelBlock {
  PixelBlock(const std::vector<std::vector<double>> &pixels, int32_t layers = 1, int32_t rows = 1) {
    const auto count = static_cast<int32_t>(pixels.size());
    const auto bands = static_cast<int32_t>(pixels.at(0).size());
    const int32_t columns = count / rows;
    stacks.push_back(egda_BaseDataStackCreate(bands, rows, columns, EGDA_TYPE_F64, EGDA_RASTER, nullptr));
    for (int32_t p = 0; p < count; ++p)
      for (int32_t b = 0; b < bands; ++b)
        lower::At<double>(*stacks[0]->layers[b], p / columns, p % columns) = pixels[p][b];
    output = egda_BaseDataStackArrayCreate(2, layers, rows, columns, EGDA_TYPE_F64, EGDA_RASTER, nullptr);
    Sync();
  }
  ~PixelBlock() {
    for (Egda_BaseDataStack *s : stacks) egda_BaseDataStackDelete(s, nullptr);
    egda_BaseDataDelete(mask, nullptr);
    egda_BaseDataStackArrayDelete(output, nullptr);
  }
  PixelBlock(const PixelBlock &) = delete;
  PixelBlock &operator=(const PixelBlock &) = delete;
  void Sync() { input = {static_cast<int32_t>(stacks.size()), stacks.data(), mask}; }
  // A mask of the block's size, every pixel inside but those listed.
  void MaskOut(std::initializer_list<int32_t> outside) {
    const Egda_BaseData &band = *stacks[0]->layers[0];
    mask = egda_BaseDataCreate(band.rows, band.columns, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
    for (int32_t p = 0; p < band.rows * band.columns; ++p)
      lower::At<uint8_t>(*mask, p / band.columns, p % band.columns) = 1;
    for (int32_t p : outside) lower::At<uint8_t>(*mask, p / band.columns, p % band.columns) = 0;
    Sync();
  }
  double Class(int32_t p, int32_t layer = 0) const { return Out(0, layer, p); }
  double Distance(int32_t p, int32_t layer = 0) const { return Out(1, layer, p); }
  double Out(int32_t stack, int32_t layer, int32_t p) const {
    const Egda_BaseData &m = *output->stacks[stack]->layers[layer];
    return lower::At<double>(m, p / m.columns, p % m.columns);
  }
  std::vector<Egda_BaseDataStack *> stacks;
  Egda_BaseData *mask = nullptr;
  Ecls_InputBuffers input{};
  Egda_BaseDataStackArray *output = nullptr;
};

// Writes a two-band image (f64 unless told) of width x height in blocks of block x block to the
// layers named, pixel(x, y)[b] the value of band b, with the map information on both layers when
// given.
template <class Pixel>
void WriteTwoBandImage(Estr_StringList *names, int32_t width, int32_t height, int32_t block,
                       const Pixel &pixel, const Eprj_MapInfo *map = nullptr, int32_t pixelType = EGDA_TYPE_F64) {
  ErrorSlot e;
  Eimg_LayerStack *stack = eimg_LayerStackCreate(names, EIMG_ATHEMATIC, pixelType, width, height, nullptr,
                                                 &e, EIMG_OPTION_BLOCK_SIZE, block, block, 0);
  ASSERT_NE(stack, nullptr) << Chain(e);
  Egda_BaseDataStack *rects = eimg_PixelRectStackCreate(2, width, height, EGDA_TYPE_F64, nullptr);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const auto values = pixel(x, y);
      for (int32_t b = 0; b < 2; ++b) lower::At<double>(*rects->layers[b], y, x) = values[b];
    }
  ASSERT_EQ(eimg_LayerStackWrite(stack, 0, 0, width, height, rects, &e), 0) << Chain(e);
  eimg_PixelRectStackDelete(rects, nullptr);
  for (int32_t b = 0; map && b < 2; ++b)
    ASSERT_EQ(eimg_MapInfoWrite(stack->layers[b], map, &e), 0) << Chain(e);
  eimg_LayerStackClose(stack, &e);
  ASSERT_FALSE(e) << Chain(e);
}

} // namespace taviron::testing

#endif
