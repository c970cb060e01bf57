// Focal kernels under test: a call's data built by hand (bordered input layers, output layers,
// mask, option list), the table of the kernels with their option positions, random cases, and a
// naive per-pixel reference of every kernel, written from the operators' rules without the
// kernels' shortcuts. Shared by the tests and the differential fuzz target (no test framework).
#ifndef TAVIRON_TESTS_RASTER_FOCAL_CASE_H
#define TAVIRON_TESTS_RASTER_FOCAL_CASE_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "edsc.h"
#include "egda.h"
#include "egda_nf.h"
#include "egda_pixel.h"
#include "erad.h"

namespace taviron::testing {

// Runs focal kernels on small hand-built or random calls and checks their output against slow
// per-pixel results. A table row names a kernel and tells where its options lie; RandomFocal turns
// a row and a stream of numbers into a Focal, which owns the layers, mask and options. Expected
// has to read that object before Run, because elements a kernel leaves alone must keep their
// former content. It computes the simpler families itself and hands Boundary and those listed
// after it to ExpectedMore, so the order of these enumerators carries meaning. CompareRandom ties
// the steps together and reports the first disagreement.
enum class Family {
  Total, Average, StDeviation, Variance, Diversity, Density, Majority, Minority, Median, Maximum, Minimum, Rank,
  Boundary, Aggregation,
  Sigma, LocalStat, LocalRegion, Skewness, Kurtosis, Meucd, Undegraded, Shadow, Cloud,
  PercentSlope, DegreeSlope, Aspect, Relief
};

// What a kernel reads besides the positions of FocalKernel: the neighbourhood matrix in option 0
// (or none), two s32 values from `ints` (boundary and interior value), a priority table at
// `priorities`, and `reals` f64 options from `firstReal`, the first `triples` of them three values
// each.
struct MoreOptions {
  // The defaults describe a kernel with a matrix and nothing else: Standard and RandomFocal skip a
  // group whose position is negative, and with reals at 0 their loops never use firstReal.
  bool matrix = true;
  // Example from the table: {false, -1, -1, 0, 4, 2} means no matrix and four f64 options at
  // positions 0 to 3, of which 0 and 1 hold three values and 2 and 3 hold one.
  int32_t ints = -1, priorities = -1, firstReal = -1, reals = 0, triples = 0;
};

// A kernel and where its options lie (-1: none).
struct FocalKernel {
  const char *name;
  Egda_NeighbourhoodSlotFunction function;
  int32_t type;
  Family family;
  // Positions in the option list. values, counts and index are scratch arrays for the kernel,
  // while valueSet and centreSet are membership tables. The majority row 1, 2, 3, -1, 4, 5, 6 puts
  // the cell count at 1, scratch at 2 and 3, no index, the fraction at 4 and the sets at 5 and 6.
  // A set at -1 reads as a null layer, which InSet takes as "every value belongs".
  int32_t cellCount, values, counts, index, fraction, valueSet, centreSet;
  MoreOptions more = {};
};

// Both tests compare enumerator order, so a new radar family must go between Sigma and Cloud.
// IsTerrain has no upper bound: anything appended after Relief would count as a terrain kernel.
inline bool IsRadar(Family f) { return f >= Family::Sigma && f <= Family::Cloud; }
inline bool IsTerrain(Family f) { return f >= Family::PercentSlope; }

inline const std::vector<FocalKernel> &FocalKernels() {
  // Built once at the first call and kept for the rest of the program, so the references that
  // KernelNamed hands out stay valid.
  static const std::vector<FocalKernel> kernels = {
      {"egda_NfTotalF64", &egda_NfTotalF64, EGDA_TYPE_F64, Family::Total, -1, -1, -1, -1, -1, 1, 2},
      {"egda_NfTotalC128", &egda_NfTotalC128, EGDA_TYPE_C128, Family::Total, -1, -1, -1, -1, -1, -1, -1},
      {"egda_NfAverageF64", &egda_NfAverageF64, EGDA_TYPE_F64, Family::Average, 1, -1, -1, -1, -1, 2, 3},
      {"egda_NfAverageC128", &egda_NfAverageC128, EGDA_TYPE_C128, Family::Average, 1, -1, -1, -1, -1, -1, -1},
      {"egda_NfStDeviationF64", &egda_NfStDeviationF64, EGDA_TYPE_F64, Family::StDeviation, 1, -1, -1, -1, -1, 2, 3},
      {"egda_NfVarianceF64", &egda_NfVarianceF64, EGDA_TYPE_F64, Family::Variance, 1, -1, -1, -1, -1, 2, 3},
      {"egda_NfDiversityS32", &egda_NfDiversityS32, EGDA_TYPE_S32, Family::Diversity, 1, -1, 2, -1, -1, 3, 4},
      {"egda_NfDensityS32", &egda_NfDensityS32, EGDA_TYPE_S32, Family::Density, -1, -1, -1, -1, -1, 1, 2},
      {"egda_NfMajorityS32", &egda_NfMajorityS32, EGDA_TYPE_S32, Family::Majority, 1, 2, 3, -1, 4, 5, 6},
      {"egda_NfMajorityU8", &egda_NfMajorityU8, EGDA_TYPE_U8, Family::Majority, 1, 2, 3, -1, 4, -1, -1},
      {"egda_NfMinorityS32", &egda_NfMinorityS32, EGDA_TYPE_S32, Family::Minority, 1, 2, 3, -1, -1, 4, 5},
      {"egda_NfMinorityU8", &egda_NfMinorityU8, EGDA_TYPE_U8, Family::Minority, 1, 2, 3, -1, -1, -1, -1},
      {"egda_NfMedianS32", &egda_NfMedianS32, EGDA_TYPE_S32, Family::Median, 1, 2, -1, 3, -1, 4, 5},
      {"egda_NfMedianU8", &egda_NfMedianU8, EGDA_TYPE_U8, Family::Median, 1, 2, -1, 3, -1, -1, -1},
      {"egda_NfMedianF64", &egda_NfMedianF64, EGDA_TYPE_F64, Family::Median, 1, 2, -1, 3, -1, -1, -1},
      {"egda_NfMaximumS32", &egda_NfMaximumS32, EGDA_TYPE_S32, Family::Maximum, -1, -1, -1, -1, -1, 1, 2},
      {"egda_NfMaximumU8", &egda_NfMaximumU8, EGDA_TYPE_U8, Family::Maximum, -1, -1, -1, -1, -1, -1, -1},
      {"egda_NfMaximumF64", &egda_NfMaximumF64, EGDA_TYPE_F64, Family::Maximum, -1, -1, -1, -1, -1, -1, -1},
      {"egda_NfMinimumS32", &egda_NfMinimumS32, EGDA_TYPE_S32, Family::Minimum, -1, -1, -1, -1, -1, 1, 2},
      {"egda_NfMinimumU8", &egda_NfMinimumU8, EGDA_TYPE_U8, Family::Minimum, -1, -1, -1, -1, -1, -1, -1},
      {"egda_NfMinimumF64", &egda_NfMinimumF64, EGDA_TYPE_F64, Family::Minimum, -1, -1, -1, -1, -1, -1, -1},
      {"egda_NfRankS32", &egda_NfRankS32, EGDA_TYPE_S32, Family::Rank, -1, -1, -1, -1, -1, 2, 3},
      {"egda_NfBoundaryS32", &egda_NfBoundaryS32, EGDA_TYPE_S32, Family::Boundary, -1, -1, -1, -1, -1, 3, 4, {true, 1}},
      {"egda_NfBoundaryU8", &egda_NfBoundaryU8, EGDA_TYPE_U8, Family::Boundary, -1, -1, -1, -1, -1, -1, -1, {true, 1}},
      {"egda_NfAggregationS32", &egda_NfAggregationS32, EGDA_TYPE_S32, Family::Aggregation, -1, 1, 2, -1, -1, -1, -1, {false, -1, 0}},
      {"egda_NfAggregationU8", &egda_NfAggregationU8, EGDA_TYPE_U8, Family::Aggregation, -1, 1, 2, -1, -1, -1, -1, {false, -1, 0}},
      {"erad_SigmaF64", &erad_SigmaF64, EGDA_TYPE_F64, Family::Sigma, 1, -1, -1, -1, -1, -1, -1, {true, -1, -1, 2, 2}},
      {"erad_LocalStatF64", &erad_LocalStatF64, EGDA_TYPE_F64, Family::LocalStat, 1, -1, -1, -1, -1, -1, -1, {true, -1, -1, 2, 1}},
      {"erad_LocalRegionF64", &erad_LocalRegionF64, EGDA_TYPE_F64, Family::LocalRegion, -1, -1, -1, -1, -1, -1, -1, {false}},
      {"erad_SkewnessF64", &erad_SkewnessF64, EGDA_TYPE_F64, Family::Skewness, 1, -1, -1, -1, -1, -1, -1},
      {"erad_KurtosisF64", &erad_KurtosisF64, EGDA_TYPE_F64, Family::Kurtosis, 1, -1, -1, -1, -1, -1, -1},
      {"erad_MeucdF64", &erad_MeucdF64, EGDA_TYPE_F64, Family::Meucd, 1, -1, -1, -1, -1, -1, -1},
      {"erad_UndegradedEnhancementF64", &erad_UndegradedEnhancementF64, EGDA_TYPE_F64, Family::Undegraded, 1, -1, -1, -1, -1, -1, -1, {true, -1, -1, 2, 2}},
      {"erad_ShadowRemoverF64", &erad_ShadowRemoverF64, EGDA_TYPE_F64, Family::Shadow, 1, -1, -1, -1, -1, -1, -1, {true, -1, -1, 2, 4}},
      {"erad_CloudRemoverF64", &erad_CloudRemoverF64, EGDA_TYPE_F64, Family::Cloud, 1, -1, -1, -1, -1, -1, -1, {true, -1, -1, 2, 4}},
      {"egda_NfPercentSlopeF64", &egda_NfPercentSlopeF64, EGDA_TYPE_F64, Family::PercentSlope, -1, -1, -1, -1, -1, -1, -1, {false, -1, -1, 0, 2}},
      {"egda_NfDegreeSlopeF64", &egda_NfDegreeSlopeF64, EGDA_TYPE_F64, Family::DegreeSlope, -1, -1, -1, -1, -1, -1, -1, {false, -1, -1, 0, 2}},
      {"egda_NfAspectF64", &egda_NfAspectF64, EGDA_TYPE_F64, Family::Aspect, -1, -1, -1, -1, -1, -1, -1, {false}},
      {"egda_NfReliefF64", &egda_NfReliefF64, EGDA_TYPE_F64, Family::Relief, -1, -1, -1, -1, -1, -1, -1, {false, -1, -1, 0, 4, 2}},
  };
  return kernels;
}

inline const FocalKernel &KernelNamed(const char *name) {
  for (const FocalKernel &k : FocalKernels())
    if (std::strcmp(k.name, name) == 0) return k;
  // An unknown name ends the process, so callers need not test the result, and a misspelt name
  // cannot pass as a kernel that was checked.
  std::abort();
}

// The data of one kernel call, owned.
class Focal {
public:
  // rows and columns are the output's size. The input grows by the window's size less one, so that
  // each output element has a full window: a 3 x 3 window over 4 x 5 outputs needs a 6 x 7 input.
  Focal(int32_t type, int32_t rows, int32_t columns, Egda_Window window, int32_t inputs = 1, int32_t outputs = 1)
      : rows_(rows), columns_(columns), w_(window) {
    input_ = egda_BaseDataStackCreate(inputs, rows + window.height - 1, columns + window.width - 1, type,
                                      EGDA_RASTER, nullptr);
    for (int32_t k = 0; k < inputs; ++k) Border(*input_->layers[k]);
    output_ = egda_BaseDataStackCreate(outputs, rows, columns, type, EGDA_RASTER, nullptr);
    inputs_[0] = input_;
    arguments = {1, inputs_, nullptr};
    options = {0, nullptr, nullptr};
  }
  // Option stacks are released through owned_ and not through the option list, which may hold the
  // not-given marker, empty places, or only the latest of several stacks put at one position. Bin
  // functions go last, after the tables that point to them.
  ~Focal() {
    egda_BaseDataStackDelete(input_, nullptr);
    egda_BaseDataStackDelete(output_, nullptr);
    egda_BaseDataDelete(mask_, nullptr);
    for (Egda_BaseDataStack *s : owned_) egda_BaseDataStackDelete(s, nullptr);
    for (Edsc_BinFunction *b : bins_) edsc_BinFunctionDelete(b, nullptr);
  }
  // A copy would share the raw pointers and delete them twice, and its argument list would still
  // point at the inputs_ array of the original.
  Focal(const Focal &) = delete;
  Focal &operator=(const Focal &) = delete;

  int32_t Rows() const { return rows_; }
  int32_t Columns() const { return columns_; }
  const Egda_Window &Window() const { return w_; }
  Egda_BaseDataStack *Input() const { return input_; }
  Egda_BaseDataStack *Output() const { return output_; }
  // Input element (r, c) counted from the origin (negative into the border), output element.
  template <class T> T &In(int32_t k, int32_t r, int32_t c) const { return lower::At<T>(*input_->layers[k], r, c); }
  template <class T> T &Out(int32_t k, int32_t r, int32_t c) const { return lower::At<T>(*output_->layers[k], r, c); }
  // The mask's element (r, c); the first use makes a mask of ones.
  uint8_t &Mask(int32_t r, int32_t c) {
    // Reading an element is enough to hand the kernel a mask, since this accessor creates it.
    // RandomFocal uses that with a single Mask(0, 0) to test a mask of ones, which is a different
    // call from one with no mask.
    if (!mask_) {
      mask_ = egda_BaseDataCreate(rows_ + w_.height - 1, columns_ + w_.width - 1, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
      std::memset(mask_->data, 1, std::size_t(mask_->count));
      // The mask has the bordered size of the input and needs the same origin, so that (r, c)
      // names the same place in both.
      Border(*mask_);
      arguments.mask = mask_;
    }
    return lower::At<uint8_t>(*mask_, r, c);
  }
  const Egda_BaseData *MaskLayer() const { return mask_; }

  // Option `position` as a new stack of one layer.
  Egda_BaseData *Option(int32_t position, int32_t rows, int32_t columns, int32_t type, int32_t objectType = EGDA_TABLE) {
    Egda_BaseDataStack *s = egda_BaseDataStackCreate(1, rows, columns, type, objectType, nullptr);
    // Setting a position a second time replaces the pointer in the option list only; the earlier
    // stack stays in owned_ until the destructor, so layers returned before remain valid.
    owned_.push_back(s);
    Put(position, s);
    return s->layers[0];
  }
  // The marker is a non-null pointer, so Given reports true and Standard leaves the position
  // alone, while OptionLayer turns it into null for the reference.
  void NotGiven(int32_t position) { Put(position, EGDA_OPTION_NOT_GIVEN); }
  // The neighbourhood matrix (option 0): cells row by row, ones when empty.
  void Matrix(std::vector<uint8_t> cells = {}) {
    if (cells.empty()) cells.assign(std::size_t(w_.width) * w_.height, 1);
    Egda_BaseData *m = Option(0, w_.height, w_.width, EGDA_TYPE_U8, EGDA_MATRIX);
    for (int32_t i = 0; i < w_.height; ++i)
      for (int32_t j = 0; j < w_.width; ++j) lower::At<uint8_t>(*m, i, j) = cells[std::size_t(i) * w_.width + j];
    // The count is kept for Standard, which writes it as the cell count option, and for the
    // majority threshold in Expected. It describes the latest matrix, and changing the layer's
    // bytes directly would leave it stale.
    cells_ = int32_t(std::count_if(cells.begin(), cells.end(), [](uint8_t b) { return b != 0; }));
  }
  // Valid only when option 0 holds a matrix. The aggregation kernels keep their priority table
  // there, and their reference therefore does not call this.
  bool Cell(int32_t i, int32_t j) const { return lower::At<uint8_t>(*options.stacks[0]->layers[0], i, j) != 0; }
  int32_t MatrixCells() const { return cells_; }
  void Int(int32_t position, int32_t value) { *reinterpret_cast<int32_t *>(Option(position, 1, 1, EGDA_TYPE_S32)->data) = value; }
  void Double(int32_t position, double value) { *reinterpret_cast<double *>(Option(position, 1, 1, EGDA_TYPE_F64)->data) = value; }
  void Array(int32_t position, int32_t type, int32_t entries) { Option(position, entries, 1, type); }
  // A set's table of bytes, with a bin function when given (owned from then on).
  void SetTable(int32_t position, const std::vector<uint8_t> &bytes, Edsc_BinFunction *bins = nullptr) {
    Egda_BaseData *t = Option(position, int32_t(bytes.size()), 1, EGDA_TYPE_U8);
    if (!bytes.empty()) std::memcpy(t->data, bytes.data(), bytes.size());
    // The table only borrows the bin function; bins_ keeps it for the destructor, so a caller must
    // not delete it or pass the same one twice.
    t->binFunction = bins;
    if (bins) bins_.push_back(bins);
  }
  // Every option of the kernel that is still missing, with scratch arrays large enough: the
  // matrix (ones), the cell count (its non-zero cells), the arrays, the fraction 0.
  void Standard(const FocalKernel &k) {
    // The matrix comes first because cells_ is 0 until Matrix has run, and both the scratch size
    // and the default cell count below are taken from it.
    if (k.more.matrix && !Given(0)) Matrix();
    // The 1000 entries match the widest value range for which Expected assumes a histogram in the
    // s32 kernels; smaller scratch arrays would not hold one counter for each value of that range.
    const int32_t entries = std::max({cells_, w_.width * w_.height, 1000});
    if (k.more.ints >= 0 && !Given(k.more.ints)) Int(k.more.ints, 1);
    if (k.more.ints >= 0 && !Given(k.more.ints + 1)) Int(k.more.ints + 1, 0);
    if (k.more.priorities >= 0 && !Given(k.more.priorities)) Priorities(std::vector<int32_t>(256, 0));
    // Default values rise with the index, which keeps options apart that are subtracted in a
    // divisor: for the shadow and cloud removers lo becomes 2 and hi becomes 3, so hi - lo is 1
    // and not 0.
    for (int32_t i = 0; i < k.more.reals; ++i)
      if (!Given(k.more.firstReal + i)) Reals(k.more.firstReal + i, std::vector<double>(i < k.more.triples ? 3 : 1, 1.0 + i));
    if (k.cellCount >= 0 && !Given(k.cellCount)) Int(k.cellCount, cells_);
    if (k.values >= 0 && !Given(k.values))
      Array(k.values, k.family == Family::Median ? (k.type == EGDA_TYPE_F64 ? EGDA_TYPE_F64 : EGDA_TYPE_S32)
                                                 : (k.type == EGDA_TYPE_U8 ? EGDA_TYPE_U8 : EGDA_TYPE_S32),
            entries);
    if (k.counts >= 0 && !Given(k.counts)) Array(k.counts, EGDA_TYPE_S32, entries);
    if (k.index >= 0 && !Given(k.index)) Array(k.index, EGDA_TYPE_S32, entries);
    if (k.fraction >= 0 && !Given(k.fraction)) Double(k.fraction, 0.0);
  }
  // The default position 0 is free in the aggregation kernels because they take no matrix. The
  // copy treats the one-column layer as contiguous s32 values.
  void Priorities(const std::vector<int32_t> &table, int32_t position = 0) {
    Egda_BaseData *t = Option(position, int32_t(table.size()), 1, EGDA_TYPE_S32);
    std::memcpy(t->data, table.data(), table.size() * sizeof(int32_t));
  }
  void Reals(int32_t position, const std::vector<double> &values) {
    Egda_BaseData *t = Option(position, int32_t(values.size()), 1, EGDA_TYPE_F64);
    std::memcpy(t->data, values.data(), values.size() * sizeof(double));
  }
  template <class T> T OptionValue(int32_t position, int32_t at = 0) const {
    // The position must hold a real layer: an absent or not-given option yields a null pointer
    // here. The index is flat and unchecked, so it must stay below the number of entries.
    return reinterpret_cast<const T *>(OptionLayer(position)->data)[at];
  }
  bool Given(int32_t position) const { return position < options.count && options.stacks[position]; }
  // Option position as the kernel reads it: null when absent.
  const Egda_BaseData *OptionLayer(int32_t position) const {
    if (position < 0 || position >= options.count) return nullptr;
    const Egda_BaseDataStack *s = options.stacks[position];
    return s && s != EGDA_OPTION_NOT_GIVEN ? s->layers[0] : nullptr;
  }

  void Run(Egda_NeighbourhoodSlotFunction kernel, Eerr_ErrorReport **err) {
    // The kernel gets a copy of the window, so nothing it writes there can shift the coordinates
    // that Expected and the accessors use afterwards.
    Egda_Window w = w_;
    kernel(output_, &arguments, &w, &options, err);
  }
  // Runs the kernel with the first output layer claiming rows x columns (and the first input
  // layer a border of one more each side), as a hostile caller's record would; both are restored
  // after the run.
  void RunSized(Egda_NeighbourhoodSlotFunction kernel, int32_t rows, int32_t columns, Eerr_ErrorReport **err) {
    // Only the counts in the records change and no buffer grows. With sizes beyond the real ones
    // the kernel has to refuse the call before it touches elements. The two extra rows and columns
    // of the input are what a 3 x 3 window needs.
    Egda_BaseData &out = *output_->layers[0], &in = *input_->layers[0];
    const Egda_BaseData keptOut = out, keptIn = in;
    out.rows = rows;
    out.columns = columns;
    in.rows = rows + 2;
    in.columns = columns + 2;
    Run(kernel, err);
    out = keptOut;
    in = keptIn;
  }

  // Both lists point into members of this object, inputs_ and stacks_, so they are usable only
  // while it lives.
  Egda_ArgumentList arguments{};
  Egda_ArgumentList options{};

private:
  void Border(Egda_BaseData &m) const {
    // x and y of the window are zero or negative and give its top left corner relative to the
    // centre. With x = y = -1 the origin lies one pitch and one element past data, so element (-1,
    // -1) is the first one stored. Widening before the product keeps the offset from being
    // computed in 32 bits.
    m.origin = m.data + std::ptrdiff_t{-w_.y} * m.pitch + std::ptrdiff_t{-w_.x} * m.elementSize;
  }
  void Put(int32_t position, Egda_BaseDataStack *s) {
    // Places skipped by the resize stay null, which means absent: putting position 4 into an empty
    // list gives five entries with 0 to 3 null. The resize may move the array, so options is
    // rebuilt on each call; a pointer saved from an earlier list may dangle.
    if (position >= int32_t(stacks_.size())) stacks_.resize(std::size_t(position) + 1, nullptr);
    stacks_[position] = s;
    options = {int32_t(stacks_.size()), stacks_.data(), nullptr};
  }

  int32_t rows_, columns_;
  Egda_Window w_;
  Egda_BaseDataStack *input_ = nullptr, *output_ = nullptr;
  Egda_BaseDataStack *inputs_[1] = {};
  Egda_BaseData *mask_ = nullptr;
  std::vector<Egda_BaseDataStack *> stacks_, owned_;
  std::vector<Edsc_BinFunction *> bins_;
  int32_t cells_ = 0;
};

// ---- The reference ----

// Membership of a value in a set as the rules give it, or true when the set is absent.
inline bool InSet(const Egda_BaseData *set, double v) {
  if (!set) return true;
  int64_t bin;
  if (set->binFunction) {
    // With a bin function, values outside the range fall into the first or last bin and are not
    // rejected. A set over bins 0 to 4 therefore judges a value that maps to bin 9 by byte 4.
    const int32_t highest = set->binFunction->numBins - 1;
    int32_t b = edsc_BinFunctionApply(set->binFunction, v, nullptr);
    if (b > highest) b = highest;
    if (b < 0) b = 0;
    bin = b;
  } else {
    // Not-a-number and values outside the table are turned away before the conversion to an
    // integer, which would be undefined for them. Truncation is towards zero, so 2.9 reads byte 2
    // and -0.5 reads byte 0, while -1 is not a member.
    if (std::isnan(v)) return false;
    const double t = std::trunc(v);
    if (t < 0 || t >= set->count) return false;
    bin = int64_t(t);
  }
  return bin < set->count && set->data[bin] != 0;
}

// An ordering of values with not-a-number last.
template <class T> bool Before(T a, T b) {
  // A plain < with not-a-number among the values is not a strict weak ordering, which std::sort
  // requires. Here such values are equal to each other and greater than the rest: NaN, 1, 2 sorts
  // to 1, 2, NaN, whose median is 2.
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
  }
  return a < b;
}

// Two not-a-number results count as equal whatever their bits, and so do 0.0 and -0.0. Complex
// values are compared part by part.
template <class T> bool Same(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) return a == b || (std::isnan(a) && std::isnan(b));
  else if constexpr (lower::IsComplex<T>::value) return Same(a.real(), b.real()) && Same(a.imag(), b.imag());
  else return a == b;
}

// Whether a kernel's value b agrees with the reference's a: exactly, or, for the window variances
// (taken from sums of squares where that is as good as the differences from the mean), within
// 2e-12 of their magnitude.
template <class T> bool Agrees(const FocalKernel &k, T a, T b) {
  if (Same(a, b)) return true;
  if constexpr (std::is_floating_point_v<T>) {
    // The tolerance is relative: near 4 the results may differ by 8e-12. A number against
    // not-a-number still fails, because the comparison is then false.
    if (k.family == Family::StDeviation || k.family == Family::Variance)
      return std::fabs(a - b) <= 2e-12 * std::max(std::fabs(a), std::fabs(b));
  }
  return false;
}

// The reference of the class-map, radar and terrain kernels for layer l (into o, which holds the
// output's content before the call).
template <class T>
void ExpectedMore(const FocalKernel &k, const Focal &f, int32_t l, bool masked, std::vector<T> &o) {
  const int32_t rows = f.Rows(), columns = f.Columns(), h = f.Window().height, w = f.Window().width;
  const int32_t x = f.Window().x, y = f.Window().y;
  const Egda_BaseData *mask = f.MaskLayer();
  auto maskAt = [&](int32_t r, int32_t c) { return lower::At<uint8_t>(*mask, r, c) != 0; };
  auto at = [&](int32_t r, int32_t c) { return f.In<T>(l, r, c); };
  const Family family = k.family;
  // Clearing the flag also switches the centre set back on for a u8 boundary kernel, but that one
  // has no sets in the table, so the only effect is that each pixel and each cell takes part.
  if (IsRadar(family) || (family == Family::Boundary && k.type == EGDA_TYPE_U8)) masked = false; // the mask is not read
  const int32_t n = k.cellCount >= 0 ? f.OptionValue<int32_t>(k.cellCount) : 0;
  auto real = [&](int32_t i, int32_t e = 0) { return f.OptionValue<double>(k.more.firstReal + i, e); };
  // Radar filters count every window cell when n is the window's size.
  const bool allCount = IsRadar(family) && int64_t{n} == int64_t{w} * h;
  // When the cell count equals the window's size, cells that are zero in the matrix take part too.
  // With a 3 x 3 window, seven ones and n = 9, v below receives nine values, while total still
  // adds up the seven matrix cells.
  auto counted = [&](int32_t i, int32_t j) { return allCount || f.Cell(i, j); };
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < columns; ++c) {
      T &e = o[std::size_t(r) * columns + c];
      const T centre = at(r, c);
      // A pixel whose mask element is zero keeps the output's former content, which o already
      // holds.
      if (masked && !maskAt(r, c)) continue;
      if constexpr (std::is_integral_v<T>) {
        if (family == Family::Boundary) {
          const int32_t boundary = f.OptionValue<int32_t>(k.more.ints), interior = f.OptionValue<int32_t>(k.more.ints + 1);
          const Egda_BaseData *values = f.OptionLayer(k.valueSet), *centres = f.OptionLayer(k.centreSet);
          // The centre set is consulted only when no mask is in force, as in centreOut of
          // Expected; the value set applies in both cases.
          bool eligible = InSet(values, double(centre)) && (masked || InSet(centres, double(centre)));
          // A u8 pixel that already has the interior value is not searched and receives the
          // interior value again.
          if (k.type == EGDA_TYPE_U8 && int32_t(centre) == interior) eligible = false;
          bool edge = false;
          // One cell is enough: the pixel is an edge if a taking-part cell differs from the centre
          // and belongs to the value set. Both loops stop at the first such cell.
          for (int32_t i = 0; i < h && eligible && !edge; ++i)
            for (int32_t j = 0; j < w && !edge; ++j) {
              const int32_t rr = r + y + i, cc = c + x + j;
              if (!f.Cell(i, j) || (masked && !maskAt(rr, cc))) continue;
              edge = at(rr, cc) != centre && InSet(values, double(at(rr, cc)));
            }
          // The mark is narrowed to the pixel type, so for u8 a mark of 256 is written as 0 and -1
          // as 255.
          e = T(edge ? boundary : interior);
        } else if (family == Family::Aggregation) {
          const Egda_BaseData *table = f.OptionLayer(k.more.priorities);
          // Gives the priority of a value, or false when the value has no entry in the table. Such
          // a value takes no part, so a table shorter than the value range is allowed.
          auto priority = [&](T v, int32_t &p) {
            if (int64_t(v) < 0 || int64_t(v) >= table->count) return false;
            p = reinterpret_cast<const int32_t *>(table->data)[int64_t(v)];
            return true;
          };
          // Each value's count among the cells of the highest priority met, and the row-order
          // place where it was first met; a value first met at a lower priority keeps that place.
          int32_t best = -1;
          bool any = false;
          for (int32_t i = 0; i < h; ++i)
            for (int32_t j = 0; j < w; ++j) {
              const int32_t rr = r + y + i, cc = c + x + j;
              int32_t p;
              // Priorities below -1 are ignored, while -1 itself counts, which is why best may end
              // as -1 and a separate flag records whether anything was met.
              if ((masked && !maskAt(rr, cc)) || !priority(at(rr, cc), p) || p < -1) continue;
              best = std::max(best, p);
              any = true;
            }
          // With no usable cell there is no winner, so the pixel passes through unchanged.
          if (!any) {
            e = centre;
            continue;
          }
          std::vector<std::pair<T, int32_t>> seen; // value, count, in order of first counting
          int32_t running = -1;
          for (int32_t i = 0; i < h; ++i)
            for (int32_t j = 0; j < w; ++j) {
              const int32_t rr = r + y + i, cc = c + x + j;
              int32_t p;
              if ((masked && !maskAt(rr, cc)) || !priority(at(rr, cc), p) || p < running) continue;
              running = p;
              auto it = std::find_if(seen.begin(), seen.end(), [&](auto &s) { return s.first == at(rr, cc); });
              if (it == seen.end()) seen.push_back({at(rr, cc), 1});
              else ++it->second;
            }
          // The most frequent of the highest priority; among equals the one counted first last.
          T winner{};
          int32_t most = 0;
          // Entries of lower priority are still in the list and are skipped here. The >= lets a
          // later entry win a tie: if 3 and 5 share the best priority and the cells are 3, 5, 5,
          // 3, both count 2 and 5 is written.
          for (auto &[v, count] : seen) {
            int32_t p = -1;
            if (priority(v, p) && p == best && count >= most) winner = v, most = count;
          }
          e = winner;
        }
      } else if constexpr (std::is_same_v<T, double>) {
        // The counted cells in row order.
        std::vector<double> v;
        for (int32_t i = 0; i < h && k.more.matrix; ++i)
          for (int32_t j = 0; j < w; ++j)
            if (counted(i, j)) v.push_back(at(r + y + i, c + x + j));
        // Agrees wants exact equality from the families below, so the order of additions and the
        // grouping of terms are part of the reference. Rearranging a formula into an algebraically
        // equal one can change the last bit and fail the comparison.
        auto total = [&] {
          double t = 0;
          for (int32_t i = 0; i < h; ++i)
            for (int32_t j = 0; j < w; ++j)
              if (f.Cell(i, j)) t += at(r + y + i, c + x + j);
          return t;
        };
        switch (family) {
        case Family::Sigma: {
          // With options 0.25 and 0.5, B is 0.25, and a centre of 100 accepts values strictly
          // between 75 and 125. For a centre of zero or below the lower bound is not less than the
          // upper one as long as B is not negative, so nothing is accepted and the cross is used.
          const double B = 2.0 * real(0) * real(1);
          double sum = 0, count = 0;
          for (double a : v)
            if (centre * (1.0 - B) < a && a < centre * (1.0 + B)) sum += a, count += 1;
          // As many accepted values as the window has rows are needed for the mean. Since h is at
          // least 1, the division cannot meet a count of zero.
          if (count >= h) {
            e = sum / count;
            break;
          }
          // The cross of five, a neighbour past the input's reach (the layer's edge) being the
          // edge element.
          const int32_t lastRow = rows - 1 + y + h - 1, lastColumn = columns - 1 + x + w - 1;
          // The clamps act at the edge of the whole bordered input, not of the window. With 4
          // rows, height 3 and y = -1 the last row is 4, so row 3 still reads a true neighbour
          // below. With a 1 x 1 window and a single pixel all five terms are the centre.
          e = (centre + at(r, std::max(c - 1, x)) + at(r, std::min(c + 1, lastColumn)) + at(std::max(r - 1, y), c) +
               at(std::min(r + 1, lastRow), c)) /
              5.0;
          break;
        }
        case Family::LocalStat: {
          double sum = 0, sq = 0;
          for (double a : v) sum += a, sq += a * a;
          const double sv2 = real(0) * real(0), m = sum / n, m2 = m * m;
          const double varz = (sq - m2 * n) / (n - 1.0), varx = (varz + m2) / (1.0 + sv2) - m2, d = m2 * sv2 + varx;
          // For n = 1 and a finite value the variance is 0 / 0, so d is not-a-number, the
          // comparison is false and the mean is written. The same branch avoids dividing by a d
          // close to zero.
          e = std::fabs(d) >= 1e-5 ? m + (centre - m) * varx / d : m;
          break;
        }
        case Family::LocalRegion: {
          // The regions are laid out from the width alone, so the window has to be square;
          // RandomFocal draws one size for both sides.
          const int32_t N = w, half = N / 2, last = N - 1;
          auto member = [&](int32_t g, int32_t i, int32_t j) {
            // Cases 0 to 3 are the quadrants, which share the middle row and column, and the
            // others are the triangles at the top, bottom, right and left. For N = 5 each of the
            // eight has nine cells, the top one taking 5, 3 and 1 from rows 0 to 2.
            switch (g) {
            case 0: return i <= half && j <= half;
            case 1: return i <= half && j >= half;
            case 2: return i >= half && j <= half;
            case 3: return i >= half && j >= half;
            case 4: return i <= half && j >= i && j <= last - i;
            case 5: return i >= half && j >= half - (i - half) && j <= half + (i - half);
            case 6: return i < half ? j >= last - i : j >= i;
            default: return i < half ? j <= i : j <= last - i;
            }
          };
          double bestD = 0, mean = 0;
          for (int32_t g = 0; g < 8; ++g) {
            double sum = 0, sq = 0, cells = 0;
            for (int32_t i = 0; i < N; ++i)
              for (int32_t j = 0; j < N; ++j)
                if (member(g, i, j)) {
                  const double a = at(r + y + i, c + x + j);
                  sum += a, sq += a * a, cells += 1;
                }
            // D is the sum of squared deviations, not divided by the cell count. The strict <
            // keeps the earliest region on a tie. If region 0 contains not-a-number, bestD becomes
            // that too and no later region replaces it.
            const double D = sq - sum * sum / cells;
            if (g == 0 || D < bestD) bestD = D, mean = sum / cells;
          }
          e = mean;
          break;
        }
        case Family::Skewness: case Family::Kurtosis: {
          // About the window mean of the average kernel: the matrix cells' sum over n.
          const double m = total() / double(n);
          double s2 = 0, high = 0;
          for (int32_t i = 0; i < h; ++i)
            for (int32_t j = 0; j < w; ++j) {
              if (!f.Cell(i, j)) continue;
              const double d = at(r + y + i, c + x + j) - m, d2 = d * d;
              s2 += d2;
              high += family == Family::Kurtosis ? d2 * d2 : d2 * d;
            }
          // The divisor has a floor for flat windows; 1e-10 is the square of the 1e-5 used for
          // skewness. For values 1, 2, 3 with n = 3 the mean is 2, s2 is 2 and high is 2, so
          // kurtosis gives 2 * 2 / 4 = 1, while the cubes cancel and skewness gives 0.
          if (family == Family::Kurtosis) e = high * (double(n) - 1.0) / (s2 <= 1e-5 ? 1e-10 : s2 * s2);
          else e = high / (s2 <= 1e-5 ? (s2 > 0 ? 1e-5 : -1e-5) : s2);
          break;
        }
        case Family::Meucd: {
          double sum = 0;
          // If the centre is among the cells it adds 0 to the sum, yet it is counted in n. With n
          // = 1 and only the centre counted the result is 0 / 0, and Same accepts not-a-number
          // from both sides.
          for (double a : v) sum += std::fabs(a - centre);
          e = sum / (double(n) - 1.0);
          break;
        }
        case Family::Undegraded: case Family::Shadow: case Family::Cloud: {
          const double m = total() / double(n), g = real(0);
          if (family == Family::Undegraded) {
            // Example: a centre of 10, mean 8, gain 2 and offset 3 give 4 + 4 + 3 = 11.
            e = (centre - m) * g + 0.5 * m + real(1);
            break;
          }
          const double lo = real(1), hi = real(2), b = real(3);
          if (family == Family::Shadow) {
            // Three bands of the mean: above hi, from lo to hi, and the rest. Only the middle band
            // divides by hi - lo, and only there does the centre itself alter the gain.
            if (m > hi) e = (centre - m) * g + 0.5 * m + b;
            else if (lo <= m && m <= hi) e = ((g + 3.0) - centre * 3.0 / (hi - lo)) * (centre - m) + 0.5 * m + b;
            else e = 0.5 * m + b;
            break;
          }
          const double h2 = lo / 2.0, base = 0.6 * h2 + b, d = centre - m;
          // With lo = 2 and hi = 4, h2 is 1: a mean of 3 takes this branch, 5 the second, 0.5 the
          // third and 1.5 the last. The order matters, since the last branch relies on the ones
          // before it having taken the other means.
          if (lo <= m && m <= hi) e = d * ((m - h2) * 3.0 / (hi - lo) + g + 3.0) + 0.2 * (m - h2) + base;
          else if (m > hi) e = d * (g + 6.0) + 0.2 * (m - h2) + base;
          else if (m <= h2) e = d * (m * 3.0 / lo + g) + 0.6 * m + b;
          else e = d * (m * 3.0 / lo + g) + 0.2 * (m - h2) + b;
          break;
        }
        case Family::PercentSlope: case Family::DegreeSlope: case Family::Aspect: case Family::Relief: {
          if (masked) {
            // A slope, aspect or relief value needs nine elevations, so one zero among these nine
            // mask cells leaves the output as it was.
            bool all = true;
            for (int32_t i = 0; i < 3; ++i)
              for (int32_t j = 0; j < 3; ++j) all = all && maskAt(r + y + i, c + x + j);
            if (!all) break;
          }
          // Relief takes its three columns from the window's left edge, the others take them
          // around the pixel. With width 5 and x = -2 the relief's middle column is c - 1; with x
          // = -1 both agree.
          const int32_t left = family == Family::Relief ? x + 1 : 0; // column offset of the middle column
          auto z = [&](int32_t dr, int32_t dc) { return at(r + dr, c + left + dc); };
          // N is the top row less the bottom row, E the right column less the left one. A surface
          // rising by 1 per column gives E = 6 and N = 0. The brackets fix the order of rounding.
          const double N = (z(-1, -1) - z(1, -1)) + (z(-1, 0) - z(1, 0)) + (z(-1, 1) - z(1, 1));
          const double E = (z(1, 1) - z(1, -1)) + (z(0, 1) - z(0, -1)) + (z(-1, 1) - z(-1, -1));
          if (family == Family::Aspect) {
            const double dx = E / 3.0, dy = N / 3.0;
            // A flat surface has no direction and gets 361, a value outside the 0 to 360 range of
            // real aspects.
            if (dx == 0.0 && dy == 0.0) {
              e = 361.0;
              break;
            }
            const double a = std::atan2(dy, dx) * 57.29577951308232;
            // Turns the counterclockwise angle from the east into a clockwise one from the north,
            // pointing downhill. A surface rising to the east has a = 0 and gives 270; one rising
            // to the north has a = 90 and gives 180. At -90 and below the other form is needed, or
            // the result would reach 360 and more.
            e = a > -90.0 ? 270.0 - a : -a - 90.0;
          } else if (family == Family::Relief) {
            const double p0 = real(1, 0), p1 = real(1, 1), p2 = real(1, 2);
            // N grows upwards in the grid, hence the minus sign. On a flat surface both gradients
            // are 0 and the shade is simply the third value of option 0.
            const double gy = -N / (p1 * p2 * 3.0 * 2.0), gx = E / (p0 * p2 * 3.0 * 2.0);
            double shade = (real(0, 1) * gy - real(0, 0) * gx + real(0, 2)) / std::sqrt(gy * gy + gx * gx + 1.0);
            if (shade < 0) shade = 0;
            // Raises the clamped shade towards 1 by option 2, then scales by option 3: a shade of
            // 0.5 with 0.2 and 255 gives (0.4 + 0.2) * 255 = 153. Surfaces turned away still get
            // option 2 times option 3.
            e = (shade * (1.0 - real(2)) + real(2)) * real(3);
          } else {
            const double dx = E * (1.0 / (real(0) * 3.0)), dy = N * (1.0 / (real(1) * 3.0));
            const double slope = std::sqrt(dx * dx + dy * dy) * 0.5;
            // Up to a gradient of 1 the percentage is linear; beyond it the value bends towards
            // 200, so a gradient of 2 gives 200 - 50 = 150. The two forms meet at 100.
            if (family == Family::PercentSlope) e = slope > 1.0 ? 200.0 - 100.0 / slope : 100.0 * slope;
            else e = double((long double)std::atan(slope) * (long double)57.29577951308232);
          }
          break;
        }
        default: break;
        }
      }
    }
}

// Expected output layers (rows x columns, row by row) of the kernel over the call's data, from
// the output's content before the call.
template <class T> std::vector<std::vector<T>> Expected(const FocalKernel &k, const Focal &f) {
  const int32_t rows = f.Rows(), columns = f.Columns(), h = f.Window().height, w = f.Window().width;
  const int32_t x = f.Window().x, y = f.Window().y;
  Egda_BaseDataStack *in = f.Input(), *out = f.Output();
  std::vector<std::vector<T>> result(std::size_t(out->count), std::vector<T>(std::size_t(rows) * columns));
  // Starting from the present output is what lets the comparison notice a kernel that writes where
  // it should not. It also means this function must run before the kernel does.
  for (int32_t l = 0; l < out->count; ++l)
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < columns; ++c) result[l][std::size_t(r) * columns + c] = f.Out<T>(l, r, c);
  const Egda_BaseData *mask = f.MaskLayer();
  // A mask counts only if it holds a zero somewhere in the bordered area. A mask of ones is
  // treated like no mask, so the centre set stays in force and the unmasked rules for empty
  // windows apply.
  bool masked = false;
  if (mask)
    for (int32_t r = y; r < rows + h - 1 + y; ++r)
      for (int32_t c = x; c < columns + w - 1 + x; ++c) masked |= lower::At<uint8_t>(*mask, r, c) == 0;
  auto maskAt = [&](int32_t r, int32_t c) { return lower::At<uint8_t>(*mask, r, c) != 0; };
  const Egda_BaseData *valueSet = f.OptionLayer(k.valueSet), *centreSet = f.OptionLayer(k.centreSet);
  // A kernel that has a cell count or fraction position must have that option filled, by Standard
  // or by hand, since the layer is read without a null check.
  const int32_t cellCount = k.cellCount >= 0 ? *reinterpret_cast<int32_t *>(f.OptionLayer(k.cellCount)->data) : 0;
  const double fraction = k.fraction >= 0 ? *reinterpret_cast<double *>(f.OptionLayer(k.fraction)->data) : 0;
  const bool setsApply = k.type != EGDA_TYPE_U8 && k.type != EGDA_TYPE_C128;
  auto real = [](T v) -> double {
    if constexpr (lower::IsComplex<T>::value) return v.real();
    else return double(v);
  };
  const int32_t layers = std::min(in->count, out->count);
  for (int32_t l = 0; l < layers; ++l) {
    std::vector<T> &o = result[l];
    // Relies on the enumerator order: Boundary and later families go to the other function. The
    // constexpr test keeps that function from being instantiated for complex values.
    if (k.family >= Family::Boundary) {
      if constexpr (!lower::IsComplex<T>::value) ExpectedMore<T>(k, f, l, masked, o);
      continue;
    }
    auto at = [&](int32_t r, int32_t c) { return f.In<T>(l, r, c); };
    // The values taking part at (r, c), in row order.
    auto taking = [&](int32_t r, int32_t c, bool useValueSet) {
      std::vector<T> v;
      for (int32_t i = 0; i < h; ++i)
        for (int32_t j = 0; j < w; ++j) {
          const int32_t rr = r + y + i, cc = c + x + j;
          // Zero matrix cells and masked neighbours drop out first, then values outside the value
          // set. The callers add up or scan the survivors in row order, which settles rounding and
          // ties.
          if (!f.Cell(i, j) || (masked && !maskAt(rr, cc))) continue;
          if (useValueSet && setsApply && !InSet(valueSet, real(at(rr, cc)))) continue;
          v.push_back(at(rr, cc));
        }
      return v;
    };
    // A centre outside the centre set makes a kernel write its fallback value, but only without a
    // mask in force; with one, the centre set is ignored.
    auto centreOut = [&](int32_t r, int32_t c) { return !masked && !InSet(centreSet, real(at(r, c))); };
    // The layer scan of the class kernels and the s32 median.
    bool any = false;
    // Kept in 64 bits because a layer with both ends of s32 has a range of 4294967296, which 32
    // bits cannot hold. The scan covers the border too, not just the output's area.
    int64_t low = 0, high = 0;
    if constexpr (std::is_integral_v<T>)
      for (int32_t r = y; r < rows + h - 1 + y; ++r)
        for (int32_t c = x; c < columns + w - 1 + x; ++c) {
          if (masked && !maskAt(r, c)) continue;
          if (setsApply && !InSet(valueSet, double(at(r, c)))) continue;
          const int64_t v = at(r, c);
          low = any ? std::min(low, v) : v;
          high = any ? std::max(high, v) : v;
          any = true;
        }
    const bool s32 = k.type == EGDA_TYPE_S32;
    // Whether a kernel counts in a histogram changes the result on ties, so the reference has to
    // follow the same switch. The s32 limit includes 50 cells, the u8 limit begins at 51.
    const bool histogram = s32 ? cellCount >= 50 && high - low + 1 <= 1000 : cellCount > 50;
    const bool scanned = s32 && (k.family == Family::Diversity || k.family == Family::Majority ||
                                 k.family == Family::Minority || k.family == Family::Median);
    // When no value of the layer qualifies, each pixel is written, even those whose mask element
    // is zero, unlike in the per-pixel path below.
    if (scanned && !any) {
      for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) o[std::size_t(r) * columns + c] = k.family == Family::Diversity ? T{} : at(r, c);
      continue;
    }
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < columns; ++c) {
        T &e = o[std::size_t(r) * columns + c];
        const T centre = at(r, c);
        const bool computed = !masked || maskAt(r, c);
        if constexpr (!lower::IsComplex<T>::value) {
          if (k.family == Family::Density) {
            // Density writes 0 for a centre outside the value set even where the mask is zero;
            // only a centre inside the set keeps its former output there. Neighbours need no set
            // test, because those counted equal the centre.
            if (!InSet(valueSet, real(centre))) e = 0;
            else if (computed) {
              if (centreOut(r, c)) e = 0;
              else {
                int32_t n = 0;
                for (T v : taking(r, c, false)) n += v == centre;
                e = T(n);
              }
            }
            continue;
          }
        }
        if (!computed) continue;
        switch (k.family) {
        case Family::Total: case Family::Average: {
          // With the centre outside its set a total becomes 0, while an average passes the centre
          // through.
          if (!masked && setsApply && centreOut(r, c)) {
            e = k.family == Family::Total ? T{} : centre;
            break;
          }
          const std::vector<T> v = taking(r, c, true);
          T s{};
          for (T a : v) s += a;
          // Without mask and sets the divisor is the cell count option and not the number of
          // values found; otherwise it is the number taking part. If none do, the result is 0
          // under a mask and the centre without one.
          if (k.family == Family::Total) e = s;
          else if (!masked && !valueSet && !centreSet) e = s / double(cellCount);
          else e = v.empty() ? (masked ? T{} : centre) : s / double(v.size());
          break;
        }
        case Family::StDeviation: case Family::Variance: {
          if constexpr (std::is_same_v<T, double>) {
            if (centreOut(r, c)) {
              e = 0;
              break;
            }
            // The mean as the average kernel gives it.
            const std::vector<T> v = taking(r, c, true);
            double s = 0;
            for (double a : v) s += a;
            double m;
            if (!masked && !valueSet && !centreSet) m = s / double(cellCount);
            else m = v.empty() ? (masked ? 0.0 : centre) : s / double(v.size());
            double q = 0;
            for (double a : v) q += (a - m) * (a - m);
            // The divisor is one less than the number of values, so a single value is set to 0 to
            // avoid 0 / 0. With no values the quotient is 0 / -1, a negative zero that compares
            // equal to 0.
            const double variance = v.size() == 1 ? 0.0 : q / (double(v.size()) - 1);
            e = k.family == Family::StDeviation ? std::sqrt(variance) : variance;
          }
          break;
        }
        case Family::Diversity: case Family::Majority: case Family::Minority: {
          if constexpr (std::is_integral_v<T>) {
            if (s32 && centreOut(r, c)) {
              e = k.family == Family::Diversity ? T{} : centre;
              break;
            }
            const std::vector<T> v = taking(r, c, true);
            std::vector<std::pair<int32_t, int32_t>> list; // value, count in order of first appearance
            for (T a : v) {
              auto it = std::find_if(list.begin(), list.end(), [&](auto &p) { return p.first == int32_t(a); });
              if (it == list.end()) list.push_back({int32_t(a), 1});
              else ++it->second;
            }
            // Each value occurs once in the list, so this orders by value alone. It decides ties:
            // with 7 and 3 both seen twice and 7 first, the majority is 7 without a histogram and
            // 3 with one.
            if (histogram) std::stable_sort(list.begin(), list.end()); // lowest value first
            if (k.family == Family::Diversity) {
              e = T(list.size());
              break;
            }
            // The strict comparisons in the loop keep the earlier entry on a tie, which makes the
            // list's order decisive. best stays 0 when no value took part, and both kernels then
            // write the centre.
            int32_t best = 0, winner = 0;
            for (auto &[value, n] : list)
              if (k.family == Family::Majority ? n > best : (best == 0 || n < best)) best = n, winner = value;
            if (k.family == Family::Majority) {
              // The threshold is a share of the values taking part when a mask or an s32 value set
              // is in force, otherwise of the matrix's non-zero cells, however many values were
              // counted.
              const bool own = masked || (s32 && valueSet);
              const double t = double(own ? int32_t(v.size()) : f.MatrixCells()) * fraction;
              // Truncated, so nine cells with a fraction of 0.25 give 2.25 and ask for two
              // occurrences. A fraction of 0 gives 0, and the separate test for at least one still
              // applies.
              const int64_t threshold = int64_t(std::trunc(t));
              e = best >= threshold && best >= 1 ? T(winner) : centre;
            } else {
              e = best >= 1 ? T(winner) : centre;
            }
          }
          break;
        }
        case Family::Median: {
          if constexpr (!lower::IsComplex<T>::value) {
            if (s32 && centreOut(r, c)) {
              e = centre;
              break;
            }
            std::vector<T> v = taking(r, c, true);
            if (v.empty()) {
              e = centre;
              break;
            }
            std::sort(v.begin(), v.end(), Before<T>);
            // For an even number of values this is the upper of the two middle ones: the third of
            // four.
            e = v[v.size() / 2];
          }
          break;
        }
        case Family::Maximum: case Family::Minimum: {
          if constexpr (!lower::IsComplex<T>::value) {
            if (s32 && centreOut(r, c)) {
              e = centre;
              break;
            }
            const std::vector<T> v = taking(r, c, true);
            // With nothing taking part, s32 kernels copy the centre, while the u8 and f64 ones
            // leave the output's former content.
            if (v.empty()) {
              if (s32) e = centre;
              break;
            }
            T run = v[0];
            for (std::size_t i = 1; i < v.size(); ++i) {
              const T a = v[i];
              // The negated tests matter for not-a-number: it replaces the running value, and the
              // value after it replaces it in turn. The maximum of 1, NaN, 0 in row order is
              // therefore 0. Writing a > run would give 1.
              const bool replaces = k.family == Family::Maximum ? !(a <= run) : !(run <= a);
              if (replaces) run = a;
            }
            e = run;
          }
          break;
        }
        case Family::Rank: {
          if constexpr (std::is_integral_v<T>) {
            // The centre has to pass both sets, or the rank is 0. Otherwise the rank is the number
            // of strictly smaller values, so equal ones do not raise it.
            if (!InSet(valueSet, double(centre)) || centreOut(r, c)) {
              e = 0;
              break;
            }
            int32_t n = 0;
            for (T a : taking(r, c, true)) n += a < centre;
            e = n;
          }
          break;
        }
        default: break; // Density above; the others in ExpectedMore
        }
      }
  }
  // A single input layer feeds all outputs. With two inputs and three outputs the third output is
  // not computed and has to keep its former content.
  if (in->count == 1 && out->count != 1)
    for (int32_t l = 1; l < out->count; ++l) result[l] = result[0];
  return result;
}

// ---- Random cases ----

// Random numbers for a case: a generator's, or the bytes of a fuzz input.
using Draw = std::function<uint32_t()>;
// Both ends are included, and each call uses one number. high must not be below low, and the span
// must fit s32. Because a fuzz input is read through these calls, adding or reordering them
// changes which case a stored input stands for.
inline int32_t Pick(const Draw &draw, int32_t low, int32_t high) {
  return low + int32_t(draw() % uint32_t(high - low + 1));
}

// With `extremes`, s32 values take the ends of s32 and random 32-bit patterns now and then (such a
// layer's range exceeds any histogram); without, every s32 value is a class.
template <class T> T RandomValue(const Draw &draw, int32_t classes, bool extremes = true) {
  const int32_t kind = Pick(draw, 0, 15);
  if constexpr (std::is_same_v<T, int32_t>) {
    // The kind was drawn already, so a value uses the same numbers from the stream whatever the
    // flag is, apart from the branches that need no second one.
    if (!extremes) return Pick(draw, 0, classes - 1);
    if (kind == 0) return INT_MIN;
    if (kind == 1) return INT_MAX;
    if (kind == 2) return int32_t(draw());
    return Pick(draw, 0, classes - 1);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    // Three kinds in sixteen give any byte. With 2000 classes the others wrap to eight bits, so
    // the full u8 range appears there as well.
    return kind < 3 ? uint8_t(draw()) : uint8_t(Pick(draw, 0, classes - 1));
  } else if constexpr (std::is_same_v<T, double>) {
    if (kind == 0) return std::numeric_limits<double>::quiet_NaN();
    // Multiples of an eighth from -125 to 125, which doubles hold exactly; they include negative
    // and fractional values that InSet has to truncate or reject.
    if (kind < 4) return double(int32_t(draw() % 2001) - 1000) / 8.0;
    return double(Pick(draw, 0, classes - 1));
  } else {
    return T(double(Pick(draw, -8, 8)), double(Pick(draw, -8, 8)) / 4.0);
  }
}

inline std::vector<uint8_t> RandomTable(const Draw &draw) {
  // The table may be empty, which is a set without members and not the same as an absent set.
  std::vector<uint8_t> t(std::size_t(Pick(draw, 0, 10)));
  for (uint8_t &b : t) b = uint8_t(Pick(draw, 0, 3) != 0);
  return t;
}

// A set at `position`: absent, not given (value sets), or a table with or without bin function.
inline void RandomSet(Focal &f, const Draw &draw, int32_t position, bool valueSet) {
  if (position < 0) return;
  const int32_t kind = Pick(draw, 0, 5);
  if (kind == 0) return;
  // Only value sets are tested with the not-given marker; for a centre set this kind goes on to an
  // ordinary table.
  if (kind == 1 && valueSet) return f.NotGiven(position);
  const std::vector<uint8_t> table = RandomTable(draw);
  Edsc_BinFunction *bins = nullptr;
  // The number of bins lies between 1 and the table's size, so the highest bin still has a byte.
  // An empty table gets no bin function because it has no byte for even one bin.
  if (kind == 5 && !table.empty())
    bins = edsc_BinFunctionCreateDirect(double(Pick(draw, -2, 2)), std::max<int32_t>(1, int32_t(table.size()) - Pick(draw, 0, 2)), nullptr);
  f.SetTable(position, table, bins);
}

// A random call of the kernel: sizes, window, matrix, values (extremes included), mask, sets,
// fraction and the output's content before the call.
// Random f64 options of the radar and terrain kernels, the shadow and cloud removers with lo and
// hi apart.
inline void RandomReals(const FocalKernel &k, Focal &f, const Draw &draw) {
  static const double factors[] = {0.0, 0.1, 0.25, 0.5, 1.0, 2.0, -0.5, 3.0};
  // None of these is zero, because the terrain formulas divide by them; the factors above include
  // 0 and a negative value.
  static const double sizes[] = {1.0, 2.0, 0.5, 30.0};
  std::vector<double> v;
  for (int32_t i = 0; i < k.more.reals; ++i) {
    const int32_t values = i < k.more.triples ? 3 : 1;
    std::vector<double> option;
    for (int32_t e = 0; e < values; ++e)
      option.push_back(IsTerrain(k.family) && (k.family != Family::Relief || i == 1) ? sizes[Pick(draw, 0, 3)]
                                                                                    : factors[Pick(draw, 0, 7)]);
    // v[1] is lo, drawn in the step before. Equal values would make hi - lo zero, a divisor in the
    // middle band; hi may still end up below lo, which leaves that band empty.
    if ((k.family == Family::Shadow || k.family == Family::Cloud) && i == 2 && option[0] == v[1]) option[0] += 100.0;
    v.push_back(option[0]);
    f.Reals(k.more.firstReal + i, option);
  }
}

// A random call of the kernel: sizes, window, matrix, values (extremes included), mask, sets,
// fraction, the options of the class-map, radar and terrain kernels and the output's content
// before the call.
template <class T> std::unique_ptr<Focal> RandomFocal(const FocalKernel &k, const Draw &draw) {
  const bool wide = Pick(draw, 0, 3) == 0; // windows of 50 cells or more: the histograms
  // Wide windows run from 49 to 90 cells, and holes in the matrix lower the count, so these cases
  // fall on both sides of the limits in Expected.
  int32_t width = wide ? Pick(draw, 7, 10) : Pick(draw, 1, 5), height = wide ? Pick(draw, 7, 9) : Pick(draw, 1, 5);
  if (IsRadar(k.family)) width = Pick(draw, 1, 9), height = Pick(draw, 1, 9);
  if (k.family == Family::LocalRegion) height = width = Pick(draw, 3, 9);
  if (IsTerrain(k.family)) width = Pick(draw, 3, 5), height = Pick(draw, 3, 5);
  // The offsets keep the pixel itself inside the window, at any place from the first to the last
  // column and row.
  Egda_Window window{width, height, -Pick(draw, 0, width - 1), -Pick(draw, 0, height - 1)};
  // Terrain kernels read one neighbour on each side, so the pixel may not lie on the window's
  // edge; for width 3 that leaves only x = -1.
  if (IsTerrain(k.family)) window.x = -Pick(draw, 1, width - 2), window.y = -Pick(draw, 1, height - 2);
  // There are never fewer outputs than inputs; a surplus output tests both the copying from a
  // single input and the layer left alone with two.
  const int32_t inputs = Pick(draw, 1, 2), outputs = Pick(draw, inputs, 3);
  auto f = std::make_unique<Focal>(k.type, Pick(draw, 1, 6), Pick(draw, 1, 6), window, inputs, outputs);
  std::vector<uint8_t> cells(std::size_t(width) * height);
  const int32_t holes = Pick(draw, 0, 3);
  for (uint8_t &b : cells) b = Pick(draw, 0, 9) >= holes;
  if (k.more.matrix) f->Matrix(cells);
  // Four classes give many ties and a narrow range; 2000 usually spread beyond the 1000 values a
  // histogram takes in the s32 kernels.
  const int32_t classes = Pick(draw, 0, 1) ? 4 : 2000;
  // Half the cases without the ends of s32, so that the s32 kernels also count in histograms
  // when no value set narrows the range.
  const bool extremes = Pick(draw, 0, 1) != 0;
  const Egda_BaseData &first = *f->Input()->layers[0];
  // Fills the border as well as the inner area: adding the window's offset maps the first stored
  // row and column to their negative coordinates.
  for (int32_t l = 0; l < inputs; ++l)
    for (int32_t r = 0; r < first.rows; ++r)
      for (int32_t c = 0; c < first.columns; ++c)
        f->In<T>(l, r + window.y, c + window.x) = RandomValue<T>(draw, classes, extremes);
  // Known content before the call makes untouched elements comparable, since Expected begins with
  // a copy of it.
  for (int32_t l = 0; l < outputs; ++l)
    for (int32_t r = 0; r < f->Rows(); ++r)
      for (int32_t c = 0; c < f->Columns(); ++c) f->Out<T>(l, r, c) = RandomValue<T>(draw, classes);
  const int32_t maskKind = Pick(draw, 0, 3);
  if (maskKind > 0) {
    // Kind 1 stops here with a mask of ones; the higher kinds overwrite it with about one zero in
    // five.
    f->Mask(0, 0);
    if (maskKind > 1)
      for (int32_t r = 0; r < first.rows; ++r)
        for (int32_t c = 0; c < first.columns; ++c) f->Mask(r + window.y, c + window.x) = Pick(draw, 0, 4) != 0;
  }
  RandomSet(*f, draw, k.valueSet, true);
  RandomSet(*f, draw, k.centreSet, false);
  if (k.fraction >= 0) {
    static const double fractions[] = {0.0, 0.25, 0.5, 1.0};
    f->Double(k.fraction, fractions[Pick(draw, 0, 3)]);
  }
  if (k.more.ints >= 0) {
    // Marks outside the u8 range check the narrowing, and small ones may coincide with values in
    // the layer, or with each other.
    static const int32_t marks[] = {0, 1, 2, 3, 255, 256, -1, INT_MAX};
    f->Int(k.more.ints, marks[Pick(draw, 0, 7)]);
    f->Int(k.more.ints + 1, marks[Pick(draw, 0, 7)]);
  }
  if (k.more.priorities >= 0) {
    // Priorities from -3 (never counted) to 3 over a table that may be shorter than the values.
    std::vector<int32_t> table(std::size_t(Pick(draw, 0, 3) ? Pick(draw, 1, 6) : 300));
    for (int32_t &p : table) p = Pick(draw, -3, 3);
    f->Priorities(table);
  }
  // Radar filters: a cell count of the matrix's cells or, now and then, of the whole window.
  if (IsRadar(k.family) && k.cellCount >= 0)
    f->Int(k.cellCount, Pick(draw, 0, 2) ? f->MatrixCells() : width * height);
  // Comes before Standard, which fills only the positions still empty and would otherwise put its
  // fixed values there.
  RandomReals(k, *f, draw);
  f->Standard(k);
  return f;
}

// Runs the kernel on a random case and compares every output layer with the reference; returns
// a description of the first difference, or "" when they agree.
template <class T> std::string CompareRandom(const FocalKernel &k, const Draw &draw) {
  std::unique_ptr<Focal> f = RandomFocal<T>(k, draw);
  // Taken before the run because the kernel overwrites the output that Expected starts from.
  const std::vector<std::vector<T>> expected = Expected<T>(k, *f);
  Eerr_ErrorReport *err = nullptr;
  f->Run(k.function, &err);
  // Random calls are meant to be acceptable to the kernel, so an error is itself a failure. The
  // report is released before returning.
  if (err) {
    eerr_DeleteErrorReportEx(&err);
    return std::string(k.name) + " reported an error";
  }
  for (int32_t l = 0; l < f->Output()->count; ++l)
    for (int32_t r = 0; r < f->Rows(); ++r)
      for (int32_t c = 0; c < f->Columns(); ++c)
        if (!Agrees(k, expected[l][std::size_t(r) * f->Columns() + c], f->Out<T>(l, r, c)))
          return std::string(k.name) + " differs at layer " + std::to_string(l) + " (" + std::to_string(r) + ", " +
                 std::to_string(c) + ")";
  return "";
}

// Picks the element type from the kernel's type code; anything other than u8, s32 and f64 is
// treated as complex, so a new type needs its own case.
inline std::string CompareRandom(const FocalKernel &k, const Draw &draw) {
  switch (k.type) {
  case EGDA_TYPE_U8: return CompareRandom<uint8_t>(k, draw);
  case EGDA_TYPE_S32: return CompareRandom<int32_t>(k, draw);
  case EGDA_TYPE_F64: return CompareRandom<double>(k, draw);
  default: return CompareRandom<std::complex<double>>(k, draw);
  }
}

} // namespace taviron::testing

#endif
