// The decision rules over in-memory blocks: 6 bands of f64, 2048 x 2048 pixels in blocks of
// 512 x 512, 10 classes with random means and covariances, the pixels drawn from them in fields
// of 40 x 40 pixels of one class each and rounded to bytes (as a scanner's bands hold them); each rule bare, after the
// parallelepiped pre-selection (boxes of two deviations, overlaps decided by the rule) and as its
// Best form with K = 3. Beside them OpenCV's NormalBayesClassifier::predict on the same pixels
// (as f32 rows), trained on samples of the same classes. Then maximum likelihood through the
// classification shell on image files (the same pixels as a six-band u8 image of 2048 x 2048 into a u8 class image).
// The rate is pixels per second (one thread).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include "ecls.h"
#include "eimg.h"
#include "eint.h"
#include "emsc.h"
#include "esig.h"
#include "esta.h"

namespace {

// Times classification rules over one synthetic scene, built on first use and shared by the three
// benchmarks. Scene draws class statistics, fills signatures from them, derives the lookup tables
// and then draws the pixel blocks. Records packs those tables with its own scratch space into the
// argument record that each rule takes. BM_Rule calls a rule block by block, BM_OpenCVNormalBayes
// predicts the same pixels as float rows, and BM_ShellMaxLike writes them to an image file and
// classifies from there. Setup runs ahead of the timed loops. The sizes give 16 blocks, 4 across
// and 4 down.
constexpr int32_t kBands = 6, kClasses = 10, kSide = 2048, kBlock = 512,
                  kBlocks = (kSide / kBlock) * (kSide / kBlock);

// Matrices and tables keep a column contiguous, so there the pitch steps between columns; other
// objects step by rows. With a pitch of 48 bytes, matrix cell (1, 2) lies at 2 * 48 + 1 * 8 = 104.
// The elements must be f64, as the cast does not check the type.
double &Cell(Egda_BaseData *m, int32_t r, int32_t c) {
  const bool byColumns = m->objectType == EGDA_MATRIX || m->objectType == EGDA_TABLE;
  return *reinterpret_cast<double *>(m->origin + (byColumns ? int64_t{c} * m->pitch + r * m->elementSize
                                                            : int64_t{r} * m->pitch + c * m->elementSize));
}

// The classes, their precasts and the blocks of pixels drawn from them.
struct Scene {
  // The fixed seed makes the scene the same on every run. Draw advances this same engine, so
  // samples taken later depend on how many draws came before.
  std::mt19937 random{2024};
  Esig_SignatureArray *set = nullptr;
  // The factor is stored by rows, kBands * kBands values with zeros above the diagonal.
  std::vector<std::vector<double>> mean, lower; // per class: means; Cholesky factor of the covariance
  double **means = nullptr, **factors = nullptr, *nearest = nullptr, *constants = nullptr;
  double **use = nullptr, **low = nullptr, **high = nullptr, **none = nullptr;
  Ecls_ClassValues *values = nullptr;
  std::vector<Egda_BaseDataStack *> blocks;
  std::vector<Egda_BaseDataStack *> pointers;
  Egda_BaseDataStackArray *output = nullptr, *bestOutput = nullptr;

  // A pixel of class c: mean + L z.
  void Draw(int32_t c, double *x) {
    // A new distribution per call keeps no spare value from an earlier pixel, so the result
    // depends on the engine's state alone.
    std::normal_distribution<double> normal;
    double z[kBands];
    for (double &v : z) v = normal(random);
    for (int32_t i = 0; i < kBands; ++i) {
      x[i] = mean[c][i];
      // Multiplying by the lower factor gives the noise the covariance L * L^T. Band 0 uses z[0]
      // alone: mean 60, factor 5 and z[0] = -1.2 give 54.
      for (int32_t j = 0; j <= i; ++j) x[i] += lower[c][i * kBands + j] * z[j];
    }
  }

  // The order matters: every signature gets its statistics, inverse covariance and limits before
  // the tables are built from the set, and the pixels come last.
  Scene() {
    // The lower bound of 0.3 keeps the class probabilities and the diagonal of the factor above
    // zero.
    std::uniform_real_distribution<double> uniform(0.3, 1.0), spread(0, 100);
    std::normal_distribution<double> normal;
    set = esig_SignatureArrayCreate("bench", kClasses, kBands, nullptr);
    for (int32_t c = 0; c < kClasses; ++c) {
      // The list stores pointers, so the slot's address is dereferenced once to get the signature.
      Esig_Signature *s = *static_cast<Esig_Signature **>(edlm_GetAddr(set->signatures, c, nullptr));
      // Class values run from 1 to 10, the same numbers the OpenCV labels use.
      s->value = c + 1;
      s->probability = uniform(random);
      std::vector<double> m(kBands), l(kBands * kBands, 0.0);
      for (double &v : m) v = spread(random);
      // Diagonal entries fall between 4.2 and 7. With no zero on the diagonal, L * L^T is positive
      // definite and can be inverted.
      for (int32_t i = 0; i < kBands; ++i)
        for (int32_t j = 0; j <= i; ++j)
          l[i * kBands + j] = i == j ? 3 + 4 * uniform(random) : 2 * normal(random);
      mean.push_back(m);
      lower.push_back(l);
      s->stats = esta_AllStatsStackCreate(kBands, 0, nullptr, nullptr);
      for (int32_t i = 0; i < kBands; ++i) {
        // The statistics come straight from the factor and not from drawn pixels, so this count is
        // a nominal figure.
        s->stats->bands[i].pixelCount = 1000;
        s->stats->bands[i].statistics.mean = m[i];
        double variance = 0;
        // The variance of a band is the sum of squares of its row in the factor: a row of 2, 5, 0,
        // ... gives 29, a deviation of about 5.39.
        for (int32_t k = 0; k < kBands; ++k) variance += l[i * kBands + k] * l[i * kBands + k];
        s->stats->bands[i].statistics.stddev = std::sqrt(variance);
        for (int32_t j = 0; j < kBands; ++j) {
          double v = 0;
          // Entry (i, j) is the product of rows i and j of the factor. The result is symmetric,
          // and its diagonal equals the variances above.
          for (int32_t k = 0; k < kBands; ++k) v += l[i * kBands + k] * l[j * kBands + k];
          Cell(s->stats->covariance, i, j) = v;
        }
      }
      // Needs the complete covariance, so it follows the loop over the bands.
      esig_SignatureCovarianceInvert(s, nullptr);
      std::vector<int32_t> flags(kBands, 1);
      std::vector<double> lo(kBands), hi(kBands);
      for (int32_t i = 0; i < kBands; ++i) {
        // A band with mean 50 and deviation 6 gets the box 38 to 62.
        lo[i] = m[i] - 2 * s->stats->bands[i].statistics.stddev;
        hi[i] = m[i] + 2 * s->stats->bands[i].statistics.stddev;
      }
      esig_SignatureSetLimits(s, flags.data(), lo.data(), hi.data());
    }
    // The nearest distances are computed from the means table, so that table has to exist first.
    means = ecls_MeansPreCast(set, nullptr);
    factors = ecls_InverseCovarianceDecompose(set, nullptr);
    nearest = ecls_FindNearestDistances(nullptr, means, kClasses, kBands, nullptr);
    constants = ecls_CalculateClassConstants(set, 1, nullptr);
    values = ecls_ValuesPreCast(set, nullptr);
    use = ecls_UseflagPrecast(set, nullptr);
    low = ecls_LolimPrecast(set, nullptr);
    high = ecls_HilimPrecast(set, nullptr);
    std::uniform_int_distribution<int32_t> pick(0, kClasses - 1);
    double x[kBands];
    // The classes lie in fields of 40 x 40 pixels, each of a class drawn at random.
    constexpr int32_t kField = 40, kFields = (kBlock + kField - 1) / kField;
    for (int32_t b = 0; b < kBlocks; ++b) {
      Egda_BaseDataStack *block =
          egda_BaseDataStackCreate(kBands, kBlock, kBlock, EGDA_TYPE_F64, EGDA_RASTER, nullptr);
      // A block of 512 needs 13 fields a side, (512 + 39) / 40, and the last one is cut to 32
      // pixels. Fields are drawn anew for each block, so they do not continue across block edges.
      std::vector<int32_t> fields(kFields * kFields);
      for (int32_t &f : fields) f = pick(random);
      for (int32_t r = 0; r < kBlock; ++r)
        for (int32_t c = 0; c < kBlock; ++c) {
          // Pixel (85, 130) lies in field row 2 and column 3, entry 2 * 13 + 3 = 29.
          Draw(fields[(r / kField) * kFields + c / kField], x);
          // Rounding and clamping leave whole numbers from 0 to 255, which the u8 image of the
          // shell benchmark can hold exactly: -3.2 becomes 0 and 54.5 becomes 55.
          for (int32_t i = 0; i < kBands; ++i)
            Cell(block->layers[i], r, c) = std::clamp(std::round(x[i]), 0.0, 255.0);
        }
      blocks.push_back(block);
    }
    // Every block is classified into the same output, so its size must match the block size. The
    // second one has 3 in place of 1 for K = 3.
    output = egda_BaseDataStackArrayCreate(2, 1, kBlock, kBlock, EGDA_TYPE_F64, EGDA_RASTER, nullptr);
    bestOutput = egda_BaseDataStackArrayCreate(2, 3, kBlock, kBlock, EGDA_TYPE_F64, EGDA_RASTER, nullptr);
  }
  ~Scene() {
    for (Egda_BaseDataStack *b : blocks) egda_BaseDataStackDelete(b, nullptr);
    egda_BaseDataStackArrayDelete(output, nullptr);
    egda_BaseDataStackArrayDelete(bestOutput, nullptr);
    // The means and factors are released with the class count they were built for; the box tables
    // below take a single free each.
    ecls_MeansDelete(means, kClasses);
    ecls_InverseCovarianceDelete(factors, kClasses);
    emsc_HeapFree(nearest);
    emsc_HeapFree(constants);
    ecls_ClassValuesDelete(values);
    emsc_HeapFree(use);
    emsc_HeapFree(low);
    emsc_HeapFree(high);
    esig_SignatureArrayDelete(set, nullptr);
  }
};

// The static is built on the first call, which the benchmarks make before their timed loops. It is
// handed out by reference because a copy would free the same pointers twice.
Scene &TheScene() {
  static Scene scene;
  return scene;
}

// The rule records over the scene; `boxes` turns the parallelepiped pre-selection on.
struct Records {
  // The records store addresses of this object's own members, so a Records must stay where it was
  // built and outlive the calls that use it.
  explicit Records(Scene &s, bool boxes) {
    countArray.assign(kClasses, 0);
    counts = {kClasses, countArray.data()};
    countsVariable = &counts;
    for (int32_t c = 0; c < kClasses; ++c) candidates[c] = c;
    // Without boxes the three pointers stay null. The records still receive the addresses of these
    // variables, so a rule finds a null table behind a valid address.
    if (boxes) {
      use = s.use;
      low = s.low;
      high = s.high;
    }
    // The initializers are positional and must follow the field order of each record type. Minimum
    // distance takes the nearest distances, while the other two take the inverse covariance
    // factors and a difference buffer.
    minDist = {&countsVariable, s.set,  pixel,    s.means,       s.nearest, s.values, candidates, &use, &low,
               &high,           &pairs, &overlap, &unclassified, &zeros};
    maxLike = {&countsVariable, s.set, pixel, s.means, s.factors, difference, s.constants,   s.values,
               candidates,      &use,  &low,  &high,   &pairs,    &overlap,   &unclassified, &zeros};
    mahalan = {&countsVariable, s.set,    pixel,      s.means,       s.factors,
               difference,      s.values, candidates, &use,          &low,
               &high,           &pairs,   &overlap,   &unclassified, &zeros};
  }
  std::vector<int32_t> countArray;
  Ecls_ClassCounts counts{};
  Ecls_ClassCounts *countsVariable = nullptr;
  // Scratch space shared by the three records, so one Records serves one running rule at a time.
  double pixel[kBands], difference[kBands];
  int32_t candidates[kClasses];
  double **use = nullptr, **low = nullptr, **high = nullptr;
  Efsp_PairList *pairs = nullptr;
  int32_t overlap = ECLS_OVERLAP_PARAMETRIC, unclassified = ECLS_UNCLASSIFIED_PARAMETRIC, zeros = 1;
  Ecls_MinDistData minDist{};
  Ecls_MaxLikeData maxLike{};
  Ecls_MahalanData mahalan{};
};

// The values index the function and record tables in BM_Rule, so the order must be the same in all
// of them.
enum Rule { kMinDist, kMaxLike, kMahalan };

void BM_Rule(benchmark::State &state) {
  Scene &scene = TheScene();
  const auto rule = static_cast<Rule>(state.range(0));
  const bool boxes = state.range(1) != 0, best = state.range(2) != 0;
  Records records(scene, boxes);
  static constexpr Ecls_ClassifyFunction kOne[] = {ecls_MinDist_F64, ecls_MaxLike_F64, ecls_Mahalan_F64};
  static constexpr Ecls_ClassifyFunction kBest[] = {ecls_MinDistBest_F64, ecls_MaxLikeBest_F64,
                                                    ecls_MahalanBest_F64};
  void *record[] = {&records.minDist, &records.maxLike, &records.mahalan};
  // The record travels as an untyped pointer, so the compiler cannot catch a rule paired with the
  // wrong record.
  Ecls_FunctionData data{nullptr, record[rule]};
  const Ecls_ClassifyFunction function = best ? kBest[rule] : kOne[rule];
  Egda_BaseDataStackArray *output = best ? scene.bestOutput : scene.output;
  for (auto _ : state) {
    // One iteration covers all 16 blocks, 4194304 pixels, and each block overwrites the output of
    // the one before.
    for (Egda_BaseDataStack *block : scene.blocks) {
      Ecls_InputBuffers input{1, &block, nullptr};
      function(output, &input, &data, nullptr);
    }
    // Makes the compiler treat the output as read, so the writes cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
  // The rate flag divides by the measured time: 20 iterations make 83.9 million pixels, and over 2
  // seconds that shows as 41.9.
  state.counters["Mpixel/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSide * kSide / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Rule)
    ->ArgNames({"rule", "boxes", "best"})
    ->Args({kMinDist, 0, 0})
    ->Args({kMaxLike, 0, 0})
    ->Args({kMahalan, 0, 0})
    ->Args({kMinDist, 1, 0})
    ->Args({kMaxLike, 1, 0})
    ->Args({kMahalan, 1, 0})
    ->Args({kMinDist, 0, 1})
    ->Args({kMaxLike, 0, 1})
    ->Args({kMahalan, 0, 1})
    ->Unit(benchmark::kMillisecond);

// OpenCV's normal Bayes classifier (the maximum-likelihood rule with per-class covariances),
// trained on 2000 samples of each class, predicting the same pixels as f32 rows.
void BM_OpenCVNormalBayes(benchmark::State &state) {
  Scene &scene = TheScene();
  cv::Mat samples(kClasses * 2000, kBands, CV_32F), labels(kClasses * 2000, 1, CV_32S);
  double x[kBands];
  for (int32_t i = 0; i < samples.rows; ++i) {
    // Cycling through the classes gives each exactly 2000 rows. These samples stay unrounded,
    // unlike the pixels predicted below.
    scene.Draw(i % kClasses, x);
    for (int32_t b = 0; b < kBands; ++b) samples.at<float>(i, b) = static_cast<float>(x[b]);
    labels.at<int32_t>(i) = i % kClasses + 1;
  }
  cv::Ptr<cv::ml::NormalBayesClassifier> model = cv::ml::NormalBayesClassifier::create();
  model->train(samples, cv::ml::ROW_SAMPLE, labels);
  cv::Mat pixels(kSide * kSide, kBands, CV_32F), predicted;
  int64_t row = 0;
  // Rows follow block order, not image order; each row is predicted on its own, so this does not
  // change the classes.
  for (Egda_BaseDataStack *block : scene.blocks)
    for (int32_t r = 0; r < kBlock; ++r)
      for (int32_t c = 0; c < kBlock; ++c, ++row)
        for (int32_t b = 0; b < kBands; ++b)
          pixels.at<float>(static_cast<int>(row), b) = static_cast<float>(Cell(block->layers[b], r, c));
  // Sets the thread count for the whole process, after training and before the timed loop, to
  // match the single-threaded figures.
  cv::setNumThreads(1);
  for (auto _ : state) {
    model->predict(pixels, predicted);
    benchmark::DoNotOptimize(predicted.data);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
  state.counters["Mpixel/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSide * kSide / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenCVNormalBayes)->Unit(benchmark::kMillisecond);

// Maximum likelihood through the classification shell: the scene's pixels stored as a six-band
// f64 image of 2048 x 2048 (blocks of 512), classified into a u8 class image with statistics.
void BM_ShellMaxLike(benchmark::State &state) {
  Scene &scene = TheScene();
  char pattern[] = "/tmp/ecls_rules_bench_XXXXXX";
  // mkdtemp writes the final name into the pattern, which is why it is a local array and not a
  // string literal.
  if (!mkdtemp(pattern)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path dir(pattern);
  const std::string input = (dir / "bands.img").string(), classes = (dir / "classes.img").string();
  Eint_InitToolkitData *toolkit = eint_InitToolkit(nullptr);
  Estr_StringList *names = eimg_LayerNameStackCreate(input.c_str(), kBands, nullptr);
  // The trailing arguments are an option list: the block size tag, its two values and a closing 0.
  Eimg_LayerStack *stack = eimg_LayerStackCreate(names, EIMG_ATHEMATIC, EGDA_TYPE_U8, kSide, kSide, toolkit,
                                                 nullptr, EIMG_OPTION_BLOCK_SIZE, kBlock, kBlock, 0);
  // Block 6 goes to column 6 % 4 and row 6 / 4, so its corner is at (1024, 512).
  for (int32_t b = 0; b < kBlocks && stack; ++b)
    eimg_LayerStackWrite(stack, (b % (kSide / kBlock)) * kBlock, (b / (kSide / kBlock)) * kBlock, kBlock,
                         kBlock, scene.blocks[b], nullptr);
  // Closed before the timed loop, since the shell opens the image by its name.
  eimg_LayerStackClose(stack, nullptr);
  Records records(scene, false);
  Ecls_FunctionData data{nullptr, &records.maxLike};
  for (auto _ : state) {
    Eerr_ErrorReport *err = nullptr;
    ecls_ClassifyPointsFunctionShell(input.c_str(), classes.c_str(), names, nullptr, 1, nullptr, nullptr,
                                     nullptr, ecls_MaxLike_F64, &data, EGDA_TYPE_U8, nullptr, EGDA_TYPE_F64,
                                     nullptr, nullptr, &err);
    if (err) {
      eerr_DeleteErrorReportEx(&err);
      // After an error is reported the loop must be left by hand; the names and the folder are
      // still cleaned up below.
      state.SkipWithError("the shell failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
  state.counters["Mpixel/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSide * kSide / 1e6, benchmark::Counter::kIsRate);
  eimg_LayerNameStackDelete(names, nullptr);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ShellMaxLike)->Unit(benchmark::kMillisecond);

} // namespace
