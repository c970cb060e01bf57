// The rules decide rows in tiles of pixels; here every combination of rule, ranking, pre-selection
// and overlap and unclassified rules is checked against a straightforward pixel-by-pixel decision
// on random pixels with masked, zero and NaN pixels and classes that tie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ecls.h"
#include "ecls_testing.h"
#include "taviron_testing.h"

using namespace taviron::testing;

namespace {

enum Kind { kMinDist, kMaxLike, kMahalan };

struct Slot {
  double distance;
  int32_t index;
};

// The pixel-by-pixel reference over the setup's precasts.
struct Reference {
  const RuleSetup &s;
  Kind kind;

  bool Usable(int32_t c) const { return s.means[c] && (kind == kMinDist || s.factors[c]); }

  // Every term summed, in the rules' order.
  double Distance(int32_t c, const double *x) const {
    const double *m = s.means[c];
    if (kind == kMinDist) {
      double d = 0.0;
      for (int32_t b = 0; b < s.bands; ++b) d += (x[b] - m[b]) * (x[b] - m[b]);
      return d;
    }
    std::vector<double> diff(static_cast<std::size_t>(s.bands));
    for (int32_t b = 0; b < s.bands; ++b) diff[b] = x[b] - m[b];
    const double *u = s.factors[c];
    double d = kind == kMaxLike ? s.constants[c] : 0.0;
    for (int32_t r = s.bands - 1; r >= 0; --r) {
      double t = 0.0;
      for (int32_t j = r; j < s.bands; ++j) t += *u++ * diff[j];
      d += t * t;
    }
    return d;
  }

  // The candidates a pre-selection leaves (all classes without one); `preselected` says one ran.
  std::vector<int32_t> Candidates(const double *x, bool &preselected) const {
    std::vector<int32_t> out;
    preselected = s.use != nullptr;
    if (!preselected) {
      for (int32_t c = 0; c < s.n; ++c) out.push_back(s.candidates[c]);
      return out;
    }
    for (int32_t c = 0; c < s.n; ++c) {
      bool used = false, inside = true;
      for (int32_t b = 0; b < s.bands; ++b) {
        if (s.use[c][b] == 0.0) continue;
        used = true;
        inside = inside && s.low[c][b] <= x[b] && x[b] <= s.high[c][b];
      }
      if (used && inside) out.push_back(c);
    }
    if (out.size() > 1 && s.overlap == ECLS_OVERLAP_FIRST) out.resize(1);
    if (out.size() > 1 && s.overlap == ECLS_OVERLAP_UNCLASSIFIED) out.clear();
    else if (out.empty() && s.unclassified == ECLS_UNCLASSIFIED_PARAMETRIC)
      for (int32_t c = 0; c < s.n; ++c) out.push_back(c);
    return out;
  }

  // The K nearest classes of a pixel, ranked: the usable candidates by distance, equal ones in the
  // order tried (so the first rank is the one-class decision), then empty slots.
  std::vector<Slot> Rank(const std::vector<int32_t> &candidates, const double *x, int32_t k) const {
    std::vector<Slot> found;
    for (int32_t c : candidates)
      if (Usable(c)) {
        const double d = Distance(c, x);
        if (d < DBL_MAX) found.push_back({d, c});
      }
    std::stable_sort(found.begin(), found.end(),
                     [](const Slot &a, const Slot &b) { return a.distance < b.distance; });
    found.resize(static_cast<std::size_t>(k), Slot{DBL_MAX, -1});
    return found;
  }

  // The one-class decision: the class (-1: none) and the distance written.
  int32_t Decide(const std::vector<int32_t> &candidates, const double *x, double &written) const {
    double best = DBL_MAX;
    int32_t chosen = -1;
    for (int32_t c : candidates) {
      if (!Usable(c)) continue;
      const double d = Distance(c, x);
      if (!(d < best)) continue;
      best = d;
      chosen = c;
      if (kind == kMinDist && d <= s.nearest[c]) break;
    }
    written = chosen < 0 ? 0.0 : kind == kMaxLike ? best - s.constants[chosen] : best;
    return chosen;
  }
};

struct Scene {
  static constexpr int32_t kBands = 4, kRows = 9, kColumns = 75;
  std::vector<ClassSpec> classes;
  std::vector<std::vector<double>> pixels;
  std::vector<int32_t> masked;

  Scene() {
    std::mt19937 random(97);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int32_t c = 0; c < 6; ++c) {
      ClassSpec spec{c + 1, {}, std::vector<double>(kBands * kBands, 0.0), 0.1 + 0.15 * c};
      for (int32_t b = 0; b < kBands; ++b) spec.means.push_back(normal(random) * 3);
      for (int32_t i = 0; i < kBands; ++i) {
        spec.covariance[i * kBands + i] = 0.8 + uniform(random);
        if (i > 0) spec.covariance[i * kBands + i - 1] = spec.covariance[(i - 1) * kBands + i] = 0.2;
      }
      classes.push_back(spec);
    }
    classes.push_back(classes[2]); // ties with class 2 everywhere
    classes.back().value = 12;
    classes.push_back(classes[4]); // no covariance: the covariance rules cannot use it
    classes.back().value = 14;
    classes.back().covariance.clear();
    for (int32_t p = 0; p < kRows * kColumns; ++p) {
      const ClassSpec &c = classes[(p / 11 + p / kColumns) % 6];
      std::vector<double> x(kBands);
      for (int32_t b = 0; b < kBands; ++b) x[b] = c.means[b] + normal(random) * 1.5;
      const double draw = uniform(random);
      if (draw < 0.04) x.assign(kBands, 0.0);
      else if (draw < 0.07) x[p % kBands] = NAN;
      else if (draw < 0.12) masked.push_back(p);
      else if (draw < 0.15) x = classes[p % 6].means; // on a mean
      pixels.push_back(x);
    }
  }
};

// Boxes of 1.5 units around the means (class 1 with no band used, class 3 with two).
void SetBoxes(const Scene &scene, RuleSetup &s) {
  for (int32_t c = 0; c < s.n; ++c) {
    std::vector<int32_t> on(Scene::kBands, c == 1 ? 0 : 1);
    if (c == 3) on[0] = on[2] = 0;
    std::vector<double> low, high;
    for (double m : scene.classes[c].means) {
      low.push_back(m - 1.5);
      high.push_back(m + 1.5);
    }
    esig_SignatureSetLimits(SignatureOf(s.set, c), on.data(), low.data(), high.data());
  }
  s.UseLimits();
}

struct RuleFaces {
  Kind kind;
  Ecls_ClassifyFunction one, best;
};
constexpr RuleFaces kRules[] = {{kMinDist, ecls_MinDist_F64, ecls_MinDistBest_F64},
                                {kMaxLike, ecls_MaxLike_F64, ecls_MaxLikeBest_F64},
                                {kMahalan, ecls_Mahalan_F64, ecls_MahalanBest_F64}};

struct Selection {
  bool boxes;
  int32_t overlap, unclassified;
};
constexpr Selection kSelections[] = {{false, 0, 0},
                                     {true, ECLS_OVERLAP_FIRST, ECLS_UNCLASSIFIED_ZERO},
                                     {true, ECLS_OVERLAP_FIRST, ECLS_UNCLASSIFIED_PARAMETRIC},
                                     {true, ECLS_OVERLAP_UNCLASSIFIED, ECLS_UNCLASSIFIED_ZERO},
                                     {true, ECLS_OVERLAP_UNCLASSIFIED, ECLS_UNCLASSIFIED_PARAMETRIC},
                                     {true, ECLS_OVERLAP_PARAMETRIC, ECLS_UNCLASSIFIED_ZERO},
                                     {true, ECLS_OVERLAP_PARAMETRIC, ECLS_UNCLASSIFIED_PARAMETRIC}};

// Runs the rule (its Best form with `ranks` above 0) over the pixels, rows of `columns`, those
// listed in `masked` outside the mask, and compares every output and the counts with the
// reference.
void ExpectReferenceResults(const RuleFaces &rule, RuleSetup &s, const std::vector<ClassSpec> &classes,
                            const std::vector<std::vector<double>> &pixels, int32_t rows,
                            const std::vector<int32_t> &masked, int32_t ranks) {
  const auto count = static_cast<int32_t>(pixels.size());
  const int32_t columns = count / rows;
  const int32_t layers = std::max(ranks, 1);
  PixelBlock block(pixels, layers, rows);
  block.MaskOut({});
  for (int32_t p : masked) taviron::lower::At<uint8_t>(*block.mask, p / columns, p % columns) = 0;
  Ecls_FunctionData data{nullptr, s.Record(rule.one)};
  (ranks ? rule.best : rule.one)(block.output, &block.input, &data, nullptr);
  const Reference reference{s, rule.kind};
  std::vector<int32_t> counts(static_cast<std::size_t>(s.n), 0);
  for (int32_t p = 0; p < count; ++p) {
    const double *x = pixels[p].data();
    bool zero = true;
    for (double v : pixels[p]) zero = zero && v == 0.0;
    std::vector<Slot> expected(static_cast<std::size_t>(layers), Slot{0.0, -1});
    bool open = std::find(masked.begin(), masked.end(), p) == masked.end() && !(zero && !s.zeros);
    bool preselected = false;
    const std::vector<int32_t> candidates = open ? reference.Candidates(x, preselected) : std::vector<int32_t>{};
    if (!open || (preselected && candidates.size() <= 1)) {
      const int32_t c = candidates.empty() ? -1 : candidates[0];
      for (Slot &slot : expected) slot = {0.0, c};
    } else if (ranks) {
      expected = reference.Rank(candidates, x, ranks);
      for (Slot &slot : expected)
        if (slot.index < 0) slot.distance = 0.0;
    } else {
      double written = 0.0;
      expected[0].index = reference.Decide(candidates, x, written);
      expected[0].distance = expected[0].index < 0 ? 0.0 : written;
    }
    if (expected[0].index >= 0) ++counts[expected[0].index];
    for (int32_t k = 0; k < layers; ++k) {
      const int32_t c = expected[k].index;
      ASSERT_EQ(block.Class(p, k), c < 0 ? 0.0 : classes[c].value) << "pixel " << p << " rank " << k;
      ASSERT_EQ(block.Distance(p, k), expected[k].distance) << "pixel " << p << " rank " << k;
    }
  }
  EXPECT_EQ(s.countArray, counts);
}

TEST(EclsTiles, TiledRulesAgreeWithPixelByPixelDecisions) {
  const Scene scene;
  for (const auto &rule : kRules)
    for (const Selection &selection : kSelections)
      for (int32_t ranks : {0, 1, 3})
        for (int32_t zeros : {0, 1}) {
          SCOPED_TRACE(::testing::Message() << "rule " << rule.kind << " boxes " << selection.boxes << " overlap "
                                          << selection.overlap << " unclassified " << selection.unclassified
                                          << " ranks " << ranks << " zeros " << zeros);
          RuleSetup s(MakeSet(scene.classes));
          // The caller's order of the candidates, which only the bare rules follow.
          std::reverse(s.candidates.begin(), s.candidates.end());
          std::swap(s.candidates[0], s.candidates[3]);
          if (selection.boxes) SetBoxes(scene, s);
          s.overlap = selection.overlap;
          s.unclassified = selection.unclassified;
          s.zeros = zeros;
          ExpectReferenceResults(rule, s, scene.classes, scene.pixels, Scene::kRows, scene.masked, ranks);
        }
}

// Whole tiles and chunks closed between classified ones: runs of masked pixels, and of zero
// pixels where zeros are not classified, cover aligned stretches of 16 and 32 columns below and
// to the right of ranked pixels; they hold no class at any rank, whatever the tiles before them
// kept.
TEST(EclsTiles, ClosedRunsAfterRankedPixelsHoldNoClass) {
  Scene scene;
  std::vector<int32_t> masked = scene.masked;
  for (int32_t r = 2; r < 6; ++r)
    for (int32_t c = 32; c < 64; ++c) masked.push_back(r * Scene::kColumns + c);
  for (int32_t r = 6; r < Scene::kRows; ++r)
    for (int32_t c = 16; c < 48; ++c)
      scene.pixels[static_cast<std::size_t>(r * Scene::kColumns + c)].assign(Scene::kBands, 0.0);
  for (const auto &rule : kRules)
    for (bool boxes : {false, true})
      for (int32_t ranks : {2, 3}) {
        SCOPED_TRACE(::testing::Message() << "rule " << rule.kind << " boxes " << boxes << " ranks "
                                          << ranks);
        RuleSetup s(MakeSet(scene.classes));
        if (boxes) SetBoxes(scene, s);
        s.overlap = ECLS_OVERLAP_PARAMETRIC;
        s.unclassified = ECLS_UNCLASSIFIED_PARAMETRIC;
        s.zeros = 0;
        ExpectReferenceResults(rule, s, scene.classes, scene.pixels, Scene::kRows, masked, ranks);
      }
}

// From one class to more than fit one word of class bits: random classes (some repeated, so that
// they tie, one without a box), pixels near them, far outside every box, on the means and at
// extreme finite values whose distances overflow, every rule, pre-selection and ranking depth.
TEST(EclsTiles, ManyClassesBoxesAndExtremesAgreeWithPixelByPixelDecisions) {
  constexpr int32_t kBands = 3, kRows = 5, kColumns = 70;
  const double extremes[] = {DBL_MAX, -DBL_MAX, 1e154, -1e200, 5e-324, -0.0, 1e-300};
  for (int32_t n : {1, 2, 9, 70}) {
    std::mt19937 random(static_cast<uint32_t>(n));
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<ClassSpec> classes;
    for (int32_t c = 0; c < n; ++c) {
      if (c >= 2 && c % 5 == 0) {
        classes.push_back(classes[static_cast<std::size_t>(c / 3)]); // ties with an earlier class
        classes.back().value = c + 1;
        continue;
      }
      ClassSpec spec{c + 1, {}, std::vector<double>(kBands * kBands, 0.0), 0.2 + 0.6 * uniform(random)};
      for (int32_t b = 0; b < kBands; ++b) spec.means.push_back(normal(random) * 4);
      for (int32_t i = 0; i < kBands; ++i) {
        spec.covariance[i * kBands + i] = 0.5 + uniform(random);
        if (i > 0) spec.covariance[i * kBands + i - 1] = spec.covariance[(i - 1) * kBands + i] = 0.1;
      }
      classes.push_back(spec);
    }
    std::vector<std::vector<double>> pixels;
    std::vector<int32_t> masked;
    std::uniform_int_distribution<int32_t> pick(0, n - 1);
    for (int32_t p = 0; p < kRows * kColumns; ++p) {
      const ClassSpec &c = classes[static_cast<std::size_t>(pick(random))];
      std::vector<double> x(kBands);
      for (int32_t b = 0; b < kBands; ++b) x[b] = c.means[b] + normal(random);
      const double draw = uniform(random);
      if (draw < 0.1) x[p % kBands] += 60; // outside every box
      else if (draw < 0.2) x[p % kBands] = extremes[p % std::size(extremes)];
      else if (draw < 0.25) x.assign(kBands, extremes[p % std::size(extremes)]);
      else if (draw < 0.3) x = c.means;
      else if (draw < 0.33) x.assign(kBands, 0.0);
      else if (draw < 0.36) masked.push_back(p);
      pixels.push_back(x);
    }
    for (const auto &rule : kRules)
      for (const Selection &selection : kSelections)
        for (int32_t ranks : {0, 1, 2, 3})
          for (int32_t zeros : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "classes " << n << " rule " << rule.kind << " boxes "
                                            << selection.boxes << " overlap " << selection.overlap
                                            << " unclassified " << selection.unclassified << " ranks " << ranks
                                            << " zeros " << zeros);
            RuleSetup s(MakeSet(classes));
            std::shuffle(s.candidates.begin(), s.candidates.end(), random);
            if (selection.boxes) {
              for (int32_t c = 0; c < n; ++c) {
                // Boxes of 0.5 to 3 units around the means; class 3 uses no band.
                std::vector<int32_t> on(kBands, c == 3 ? 0 : 1);
                std::vector<double> low, high;
                const double half = 0.5 + 2.5 * uniform(random);
                for (double m : classes[static_cast<std::size_t>(c)].means) {
                  low.push_back(m - half);
                  high.push_back(m + half);
                }
                esig_SignatureSetLimits(SignatureOf(s.set, c), on.data(), low.data(), high.data());
              }
              s.UseLimits();
            }
            s.overlap = selection.overlap;
            s.unclassified = selection.unclassified;
            s.zeros = zeros;
            ExpectReferenceResults(rule, s, classes, pixels, kRows, masked, ranks);
          }
  }
}

// Six bands and ten classes as a scanner's images hold them: pixels in runs of one class (so that
// each tile starts from the classes ranked beside it), their values rounded to bytes, to signed
// 16-bit integers or to floats, with classes a hair apart (near ties), exact copies (equal
// distances), NaN, zero and masked pixels; each ranking depth and pre-selection, for rows of
// several widths.
TEST(EclsTiles, RunsOfClassesInStoredPixelTypesAgreeWithPixelByPixelDecisions) {
  constexpr int32_t kBands = 6;
  enum Stored { kU8, kS16, kF32 };
  struct Case {
    Stored stored;
    int32_t rows, columns;
    uint32_t seed;
  };
  constexpr Case kCases[] = {{kU8, 6, 64, 1}, {kU8, 4, 97, 2}, {kS16, 5, 80, 3}, {kS16, 3, 33, 4},
                             {kF32, 5, 64, 5}, {kF32, 7, 45, 6}};
  for (const Case &test : kCases) {
    std::mt19937 random(test.seed);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const double scale = test.stored == kU8 ? 40.0 : test.stored == kS16 ? 3000.0 : 0.02;
    const auto store = [&](double x) {
      switch (test.stored) {
      case kU8: return std::clamp(std::round(x), 0.0, 255.0);
      case kS16: return std::clamp(std::round(x), -32768.0, 32767.0);
      default: return static_cast<double>(static_cast<float>(x));
      }
    };
    const double centre = test.stored == kU8 ? 128.0 : 0.0;
    std::vector<ClassSpec> classes;
    for (int32_t c = 0; c < 10; ++c) {
      ClassSpec spec{c + 1, {}, std::vector<double>(kBands * kBands, 0.0), 0.2 + 0.7 * uniform(random)};
      if (c == 7) spec = classes[2]; // equal distances to class 2 everywhere
      else if (c == 8) {
        spec = classes[4]; // a hair from class 4
        spec.means[1] += scale * 1e-9;
      } else {
        for (int32_t b = 0; b < kBands; ++b) spec.means.push_back(centre + normal(random) * scale);
        // A covariance L L' of a random lower factor.
        std::vector<double> lower(kBands * kBands, 0.0);
        for (int32_t i = 0; i < kBands; ++i)
          for (int32_t j = 0; j <= i; ++j)
            lower[i * kBands + j] = (i == j ? 0.6 + uniform(random) : 0.4 * normal(random)) * scale * 0.5;
        for (int32_t i = 0; i < kBands; ++i)
          for (int32_t j = 0; j < kBands; ++j)
            for (int32_t m = 0; m < kBands; ++m)
              spec.covariance[i * kBands + j] += lower[i * kBands + m] * lower[j * kBands + m];
      }
      spec.value = c + 1;
      classes.push_back(spec);
    }
    std::vector<std::vector<double>> pixels;
    std::vector<int32_t> masked;
    std::uniform_int_distribution<int32_t> pick(0, 9), run(3, 40);
    int32_t left = 0, current = 0;
    for (int32_t p = 0; p < test.rows * test.columns; ++p) {
      if (left-- <= 0) {
        current = pick(random);
        left = run(random);
      }
      const ClassSpec &c = classes[static_cast<std::size_t>(current)];
      std::vector<double> x(kBands);
      for (int32_t b = 0; b < kBands; ++b) x[b] = store(c.means[b] + normal(random) * scale * 0.6);
      const double draw = uniform(random);
      if (draw < 0.02) x[p % kBands] = NAN;
      else if (draw < 0.04) x.assign(kBands, 0.0);
      else if (draw < 0.06) masked.push_back(p);
      else if (draw < 0.1) { // half way between two classes
        const ClassSpec &other = classes[static_cast<std::size_t>(pick(random))];
        for (int32_t b = 0; b < kBands; ++b) x[b] = store((c.means[b] + other.means[b]) / 2);
      }
      pixels.push_back(x);
    }
    for (const auto &rule : kRules)
      for (const Selection &selection : {kSelections[0], kSelections[6]})
        for (int32_t ranks : {1, 2, 3, 4})
          for (int32_t zeros : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "case " << test.seed << " rule " << rule.kind << " boxes "
                                            << selection.boxes << " ranks " << ranks << " zeros " << zeros);
            RuleSetup s(MakeSet(classes));
            if (selection.boxes) {
              for (int32_t c = 0; c < 10; ++c) {
                std::vector<int32_t> on(kBands, 1);
                std::vector<double> low, high;
                for (double m : classes[static_cast<std::size_t>(c)].means) {
                  low.push_back(m - scale);
                  high.push_back(m + scale);
                }
                esig_SignatureSetLimits(SignatureOf(s.set, c), on.data(), low.data(), high.data());
              }
              s.UseLimits();
            }
            s.overlap = selection.overlap;
            s.unclassified = selection.unclassified;
            s.zeros = zeros;
            ExpectReferenceResults(rule, s, classes, pixels, test.rows, masked, ranks);
          }
  }
}

// The quadratic forms are summed in steps of one and two rows: every band count from one to eight,
// ten classes with full covariances, pixels in runs of a class and between classes, each rule
// bare and ranked to each depth.
TEST(EclsTiles, EveryBandCountAgreesWithPixelByPixelDecisions) {
  for (int32_t bands = 1; bands <= 8; ++bands) {
    std::mt19937 random(static_cast<uint32_t>(100 + bands));
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<ClassSpec> classes;
    for (int32_t c = 0; c < 10; ++c) {
      ClassSpec spec{c + 1, {}, std::vector<double>(static_cast<std::size_t>(bands * bands), 0.0),
                     0.2 + 0.7 * uniform(random)};
      for (int32_t b = 0; b < bands; ++b) spec.means.push_back(normal(random) * 20);
      std::vector<double> lower(static_cast<std::size_t>(bands * bands), 0.0);
      for (int32_t i = 0; i < bands; ++i)
        for (int32_t j = 0; j <= i; ++j) lower[i * bands + j] = i == j ? 2 + 3 * uniform(random) : 2 * normal(random);
      for (int32_t i = 0; i < bands; ++i)
        for (int32_t j = 0; j < bands; ++j)
          for (int32_t m = 0; m < bands; ++m)
            spec.covariance[i * bands + j] += lower[i * bands + m] * lower[j * bands + m];
      classes.push_back(spec);
    }
    constexpr int32_t kRows = 4, kColumns = 70;
    std::vector<std::vector<double>> pixels;
    std::vector<int32_t> masked;
    std::uniform_int_distribution<int32_t> pick(0, 9), run(5, 50);
    int32_t left = 0, current = 0;
    for (int32_t p = 0; p < kRows * kColumns; ++p) {
      if (left-- <= 0) {
        current = pick(random);
        left = run(random);
      }
      const ClassSpec &c = classes[static_cast<std::size_t>(current)];
      const ClassSpec &other = classes[static_cast<std::size_t>(pick(random))];
      const double draw = uniform(random), share = draw < 0.15 ? 0.5 : 0.0;
      std::vector<double> x(static_cast<std::size_t>(bands));
      for (int32_t b = 0; b < bands; ++b)
        x[b] = std::round((1 - share) * c.means[b] + share * other.means[b] + 4 * normal(random));
      if (draw > 0.97) masked.push_back(p);
      pixels.push_back(x);
    }
    for (const auto &rule : kRules)
      for (int32_t ranks : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(::testing::Message() << "bands " << bands << " rule " << rule.kind << " ranks " << ranks);
        RuleSetup s(MakeSet(classes));
        ExpectReferenceResults(rule, s, classes, pixels, kRows, masked, ranks);
      }
  }
}

} // namespace

// Boxes with whole limits over pixels of whole values, as scanners store them, and over pixels
// that also hold values with fractions, beyond 0 to 255, or NaN: pixels on the boxes' edges and
// just outside them, classes with equal boxes, one with a band unused and one with no box, from
// one word of classes to two.
TEST(EclsTiles, BoxesOverWholeValuesAgreeWithPixelByPixelDecisions) {
  struct Case {
    int32_t classes, bands;
    bool mixed; // some pixels are not whole values from 0 to 255
    uint32_t seed;
  };
  constexpr Case kCases[] = {{10, 6, false, 11}, {10, 6, true, 12}, {5, 3, false, 13}, {70, 2, false, 14},
                             {70, 2, true, 15}};
  constexpr int32_t kRows = 4, kColumns = 80;
  for (const Case &test : kCases) {
    std::mt19937 random(test.seed);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::uniform_int_distribution<int32_t> pick(0, test.classes - 1);
    std::vector<ClassSpec> classes;
    std::vector<std::vector<double>> low, high;
    for (int32_t c = 0; c < test.classes; ++c) {
      ClassSpec spec{c + 1, {}, std::vector<double>(static_cast<std::size_t>(test.bands * test.bands), 0.0),
                     0.2 + 0.7 * uniform(random)};
      for (int32_t b = 0; b < test.bands; ++b) {
        spec.means.push_back(std::round(40 + 170 * uniform(random)));
        spec.covariance[static_cast<std::size_t>(b * test.bands + b)] = 20 + 60 * uniform(random);
      }
      std::vector<double> lo, hi;
      for (int32_t b = 0; b < test.bands; ++b) {
        const double half = std::round(3 + 12 * uniform(random));
        lo.push_back(spec.means[b] - half);
        hi.push_back(spec.means[b] + half);
      }
      if (c % 4 == 3) { // the box of the class before, about another mean
        lo = low.back();
        hi = high.back();
      }
      if (c == 0) lo.assign(lo.size(), 0.0); // a box from 0, beside the values below it
      classes.push_back(spec);
      low.push_back(lo);
      high.push_back(hi);
    }
    std::vector<std::vector<double>> pixels;
    std::vector<int32_t> masked;
    for (int32_t p = 0; p < kRows * kColumns; ++p) {
      const auto c = static_cast<std::size_t>(pick(random));
      std::vector<double> x(static_cast<std::size_t>(test.bands));
      for (int32_t b = 0; b < test.bands; ++b)
        x[b] = std::clamp(std::round(classes[c].means[b] + 6 * normal(random)), 0.0, 255.0);
      const double draw = uniform(random);
      const int32_t band = p % test.bands;
      if (draw < 0.15) x[band] = low[c][band]; // on an edge
      else if (draw < 0.3) x[band] = high[c][band];
      else if (draw < 0.37) x[band] = low[c][band] - 1; // just outside
      else if (draw < 0.44) x[band] = high[c][band] + 1;
      else if (draw < 0.47) x.assign(x.size(), 0.0);
      else if (draw < 0.5) masked.push_back(p);
      else if (test.mixed && draw < 0.53) x[band] = high[c][band] + 0.5; // outside by a fraction
      else if (test.mixed && draw < 0.55) x[band] = draw < 0.54 ? 256.0 : -1.0;
      else if (test.mixed && draw < 0.56) x[band] = NAN;
      if (draw >= 0.47 && draw < 0.5) x[band] = NAN; // masked: a value no band may hold stays unread
      pixels.push_back(x);
    }
    for (const auto &rule : kRules)
      for (const Selection &selection : kSelections) {
        if (!selection.boxes) continue;
        for (int32_t ranks : {0, 1, 3}) {
          SCOPED_TRACE(::testing::Message() << "case " << test.seed << " rule " << rule.kind << " overlap "
                                          << selection.overlap << " unclassified " << selection.unclassified
                                          << " ranks " << ranks);
          RuleSetup s(MakeSet(classes));
          for (int32_t c = 0; c < test.classes; ++c) {
            // Class 1 uses no band, class 2 not its first.
            std::vector<int32_t> on(static_cast<std::size_t>(test.bands), c == 1 ? 0 : 1);
            if (c == 2) on[0] = 0;
            esig_SignatureSetLimits(SignatureOf(s.set, c), on.data(), low[static_cast<std::size_t>(c)].data(),
                                    high[static_cast<std::size_t>(c)].data());
          }
          s.UseLimits();
          s.overlap = selection.overlap;
          s.unclassified = selection.unclassified;
          s.zeros = 0;
          ExpectReferenceResults(rule, s, classes, pixels, kRows, masked, ranks);
        }
      }
  }
}
