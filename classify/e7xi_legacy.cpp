// The reader of legacy signature files: fixed-size records read through free-standing designs.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "efio.h"
#include "emsc.h"
#include "esig.h"
#include "esig_internal.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"
#include "record.h"
#include "regular_file.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
namespace esig = taviron::esig;

namespace {

// File offsets are computed from these byte sizes and not from sizeof, so the static_asserts below
// tie each size to its struct.
constexpr int64_t kHeaderSize = 128;
constexpr int64_t kStatisticsSize = 256;
constexpr int64_t kHistogramSize = 512;
constexpr int32_t kHistogramBins = 256;
// The largest block count that LayoutOf gives for an accepted band count: the same formula with n
// set to E7XI_MAX_BANDS. e7xi_DefineSignatureObjects refuses anything above it, so the two
// formulas have to change together.
constexpr int32_t kMaxBlocks = E7XI_MAX_BANDS * (E7XI_MAX_BANDS + 1) / 2 / 32 + 1;

constexpr record::Item kHeaderItems[] = {
    TAVIRON_ITEM(E7xi_SignatureHeader, imagename, EMIF_FIXED_ARRAY + EMIF_TYPE_CHAR),
    TAVIRON_ITEM(E7xi_SignatureHeader, sigcount, EMIF_TYPE_U16),
    TAVIRON_ITEM(E7xi_SignatureHeader, bandcount, EMIF_TYPE_U16),
    TAVIRON_ITEM(E7xi_SignatureHeader, polycount, EMIF_TYPE_U16),
    TAVIRON_ITEM(E7xi_SignatureHeader, histflag, EMIF_TYPE_U16),
    TAVIRON_ITEM(E7xi_SignatureHeader, lastpoly, EMIF_TYPE_U16),
    TAVIRON_ITEM(E7xi_SignatureHeader, filler, EMIF_FIXED_ARRAY + EMIF_TYPE_CHAR)};
constexpr record::Design kHeader = record::DesignOf<E7xi_SignatureHeader>("E7xi_SignatureHeader", kHeaderItems);
// A change to the struct that breaks its design or its 128 bytes stops the build here. Without the
// check, signature 0 would be looked for at an offset that no longer matches the header record.
static_assert(kHeader.Matches() && sizeof(E7xi_SignatureHeader) == kHeaderSize);

constexpr record::Item kStatisticsItems[] = {
    TAVIRON_ITEM(E7xi_SignatureStatistics, signame, EMIF_FIXED_ARRAY + EMIF_TYPE_CHAR),
    TAVIRON_ITEM(E7xi_SignatureStatistics, pixelcount, EMIF_TYPE_S32),
    TAVIRON_ITEM(E7xi_SignatureStatistics, polyindex, EMIF_TYPE_U16),
    TAVIRON_ITEM(E7xi_SignatureStatistics, histflag, EMIF_TYPE_U16),
    TAVIRON_ITEM(E7xi_SignatureStatistics, filler, EMIF_FIXED_ARRAY + EMIF_TYPE_CHAR),
    TAVIRON_ITEM(E7xi_SignatureStatistics, minbuf, EMIF_FIXED_ARRAY + EMIF_TYPE_U16),
    TAVIRON_ITEM(E7xi_SignatureStatistics, maxbuf, EMIF_FIXED_ARRAY + EMIF_TYPE_U16),
    TAVIRON_ITEM(E7xi_SignatureStatistics, meanbuf, EMIF_FIXED_ARRAY + EMIF_TYPE_F32)};
constexpr record::Design kStatistics =
    record::DesignOf<E7xi_SignatureStatistics>("E7xi_SignatureStatistics", kStatisticsItems);
// This size is also the distance from the start of a signature to its covariance record, so a
// wrong value would shift every later record.
static_assert(kStatistics.Matches() && sizeof(E7xi_SignatureStatistics) == kStatisticsSize);

constexpr record::Item kHistogramItems[] = {
    TAVIRON_ITEM(E7xi_SignatureHistogram, histbuf, EMIF_FIXED_ARRAY + EMIF_TYPE_U16)};
constexpr record::Design kHistogram =
    record::DesignOf<E7xi_SignatureHistogram>("E7xi_SignatureHistogram", kHistogramItems);
// 512 bytes are 256 counts of 16 bits, which is the kHistogramBins limit that ReadSignature holds
// its indexes to.
static_assert(kHistogram.Matches() && sizeof(E7xi_SignatureHistogram) == kHistogramSize);

using Design = lower::Owned<Emif_Design, emif_DesignDestroy>;
using Designs = lower::Owned<E7xi_SignatureDesigns, e7xi_SignatureDesignsDelete>;

// A stored text of `size` characters, which need not be terminated.
std::string Bounded(const char *text, std::size_t size) { return std::string(text, strnlen(text, size)); }

// Reads one record of the design at the offset into record, or a new one.
template <class Record>
Record *ReadAt(Record *record, FILE *file, int64_t offset, const Emif_Design *design, const char *reporter,
               int32_t seekCode, Eerr_ErrorReport **err) {
  // The three signature readers pass a null design when their designs pointer is null, so that
  // case ends here with code 1, the same code as a record that could not be created.
  if (!file || !design) {
    lower::Report(err, reporter, 1, "Error reported by emif_NewObject");
    return nullptr;
  }
  lower::CalleeReport inner;
  // Owns a new record until the read has succeeded, so a failed seek or conversion frees it. A
  // record given by the caller never enters it and stays the caller's on every path.
  lower::HeapPtr<Record> made;
  if (!record) {
    made.reset(static_cast<Record *>(emif_NewObject(design, &inner)));
    if (!made) {
      lower::ReportChained(err, inner, reporter, 1, "Error reported by emif_NewObject");
      return nullptr;
    }
    record = made.get();
  }
  // The offset counts from the start of the file, so no read depends on where the previous one
  // stopped.
  if (efio_Seek(file, offset, SEEK_SET, &inner) < 0) {
    lower::ReportChained(err, inner, reporter, seekCode, "Error reported by efio_Seek");
    return nullptr;
  }
  if (!emif_ConvertToHost(file, 0, design, record, &inner)) {
    lower::ReportChained(err, inner, reporter, 3, "Error reported by emif_ConvertToHost");
    return nullptr;
  }
  // Hands a new record over to the caller. When the caller gave the record, made is empty and this
  // does nothing.
  made.release();
  return record;
}

// The layout of a file of n bands.
struct Layout {
  int32_t bands;
  int32_t triangle;  // t = n(n + 1)/2
  int32_t blocks;    // t div 32 + 1
  int64_t covariance; // bytes of the covariance record
  int64_t signature;  // bytes of one signature
  // Offset of signature k, counted from 0. With k equal to the number of signatures it is the end
  // of the last one, which e7xi_SignatureArrayRead uses as the smallest valid file size.
  int64_t At(int32_t k) const { return kHeaderSize + k * signature; }
};

Layout LayoutOf(int32_t bands) {
  // The last three fields are filled below in order, as each needs the one before. For 7 bands: t
  // = 28, 1 block, 128 bytes of covariance and 256 + 128 + 7 * 512 = 3968 bytes per signature, so
  // signature 1 starts at 128 + 3968 = 4096.
  Layout l{bands, bands * (bands + 1) / 2, 0, 0, 0};
  // One block is added even when the triangle fills its blocks exactly: by this formula 63 bands
  // have t = 2016 = 63 * 32 and still take 64 blocks. Rounding up instead would misplace the
  // histograms of such a file.
  l.blocks = l.triangle / 32 + 1;
  // A block is 32 floats of 4 bytes.
  l.covariance = 128 * int64_t(l.blocks);
  l.signature = kStatisticsSize + l.covariance + kHistogramSize * bands;
  return l;
}

// Signature k of the set from its records; false with a report.
bool ReadSignature(FILE *file, const Layout &layout, int32_t k, const E7xi_SignatureDesigns *designs,
                   const char *fileName, Esig_Signature *signature, const char *reporter, Eerr_ErrorReport **err) {
  // The signature is filled only after all its records have been read, but a late failure can
  // still leave it partly set. The caller then drops the whole set. The layout must come from a
  // band count already checked against E7XI_MAX_BANDS.
  const int32_t n = layout.bands;
  lower::CalleeReport inner;
  E7xi_SignatureStatistics stats{};
  if (!e7xi_SignatureFileReadStatistics(&stats, &inner, file, layout.At(k), designs)) {
    lower::ReportChained(err, inner, reporter, 7, "Error reported by e7xi_SignatureFileReadStatistics");
    return false;
  }
  const auto bands = static_cast<std::size_t>(n);
  std::vector<double> minima(bands), maxima(bands), means(bands);
  for (int32_t b = 0; b < n; ++b) {
    // An inverted range would give a bin count of zero or less, and a maximum above 255 would read
    // past the 256 stored counts. The second test applies only with histflag set, because
    // otherwise no counts are copied and a wider range does no harm.
    if (stats.minbuf[b] > stats.maxbuf[b] || (stats.histflag && stats.maxbuf[b] >= kHistogramBins)) {
      lower::Report(&inner, "e7xi_SignatureFileReadStatistics", 4,
                    "Signature %d, band %d: the range %d to %d does not fit the histogram of 256 values", k + 1,
                    b + 1, stats.minbuf[b], stats.maxbuf[b]);
      lower::ReportChained(err, inner, reporter, 7, "Error reported by e7xi_SignatureFileReadStatistics");
      return false;
    }
    minima[std::size_t(b)] = stats.minbuf[b];
    maxima[std::size_t(b)] = stats.maxbuf[b];
    means[std::size_t(b)] = stats.meanbuf[b];
  }
  // Sized for the whole record and not just the triangle, because the read converts all 32 *
  // blocks floats. With 7 bands that is 32 floats, of which the first 28 are used.
  std::vector<float> packed(32 * static_cast<std::size_t>(layout.blocks));
  if (!e7xi_SignatureFileReadCovariance(packed.data(), &inner, file, layout.At(k) + kStatisticsSize, designs)) {
    lower::ReportChained(err, inner, reporter, 8, "Error reported by e7xi_SignatureFileReadCovariance");
    return false;
  }
  std::vector<double> matrix(bands * bands);
  std::vector<double *> rows(bands);
  // The rows point into one block of n * n values, so matrix must stay unchanged in size while
  // rows is in use.
  for (int32_t i = 0; i < n; ++i) rows[std::size_t(i)] = matrix.data() + std::size_t(i) * std::size_t(n);
  e7xi_LowerTriangleToRows(packed.data(), n, rows.data());

  // histograms owns the objects and entries lists the same ones as plain pointers for
  // esig_SignatureSetStatistics. Both have to live until that call, and the objects are freed when
  // this function returns.
  std::vector<lower::HistogramPtr> histograms(bands);
  std::vector<Esta_Histogram *> entries(bands);
  for (int32_t b = 0; b < n; ++b) {
    const int32_t first = stats.minbuf[b];
    // Both ends of the range count: a minimum of 12 and a maximum of 200 give 189 bins.
    const int32_t bins = stats.maxbuf[b] - first + 1;
    lower::BinFunctionPtr function(edsc_BinFunctionCreateDirect(first, bins, &inner));
    lower::HistogramPtr histogram(function ? esta_HistogramCreate(bins, function.get(), &inner) : nullptr);
    if (!histogram) {
      lower::ReportChained(err, inner, reporter, 5, "Error allocating memory for local pointers");
      return false;
    }
    E7xi_SignatureHistogram counts{};
    // The band's histogram follows the covariance and the histograms of the bands before it. For
    // signature 0 of 7 bands, band index 2 is at 128 + 256 + 128 + 2 * 512 = 1536.
    const int64_t at = layout.At(k) + kStatisticsSize + layout.covariance + kHistogramSize * b;
    if (!e7xi_SignatureFileReadHistogram(&counts, &inner, file, at, designs)) {
      lower::ReportChained(err, inner, reporter, 8, "Error reported by e7xi_SignatureFileReadCovariance");
      return false;
    }
    // The histogram record takes up its place in the file with or without the flag. Without it the
    // counts are ignored and the bins stay as esta_HistogramCreate made them.
    if (stats.histflag) {
      auto *bin = reinterpret_cast<double *>(histogram->histdata.origin);
      // Bin 0 stands for the band's minimum, not for pixel value 0. The last index read is the
      // maximum, which the range check above keeps below 256.
      for (int32_t v = 0; v < bins; ++v) bin[v] = counts.histbuf[first + v];
    }
    // Must come before the move, which leaves histogram empty.
    entries[std::size_t(b)] = histogram.get();
    histograms[std::size_t(b)] = std::move(histogram);
  }

  std::string name = Bounded(stats.signame, sizeof stats.signame);
  // The name ends at the first tilde: "Forest~~" becomes "Forest". Without a tilde, find gives
  // npos and the whole name is kept.
  name = name.substr(0, name.find('~'));
  signature->bandcount = n;
  const bool named = esig_SignatureSetName(signature, name.c_str()) == 0;
  if (esig_SignatureSetStatistics(signature, stats.pixelcount, minima.data(), maxima.data(), means.data(),
                                  rows.data(), entries.data(), &inner) != 0) {
    lower::ReportChained(err, inner, reporter, 9, "Error reported by esig_SignatureSetStatistics");
    return false;
  }
  signature->hist_flag = stats.histflag;
  const std::string comment = std::string("Imported from 7.X file: ") + fileName;
  const bool commented = esig_SignatureAppendComment(signature, comment.c_str(), 1, 1, 1) == 0;
  esig_SignatureSetColor(signature, 1.0, 1.0, 1.0);
  signature->probability = 1.0;
  // Class values start at 1, which leaves value 0 free for the unclassified pixels.
  signature->value = k + 1;
  signature->order = k + 1;
  signature->stats_current = 1;
  // The limits are derived from the statistics, so this has to follow esig_SignatureSetStatistics.
  // The two earlier text results are tested here as well, under one code.
  if (!esig::LimitsFromStatistics(signature) || !named || !commented) {
    lower::Report(err, reporter, 5, "Error allocating memory for local pointers");
    return false;
  }
  return true;
}

} // namespace

extern "C" {

Emif_Design *e7xi_DefineHeaderObject(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  Emif_Design *design = record::Define(kHeader, nullptr, &inner);
  if (!design) lower::ReportChained(err, inner, __func__, 1, "Error reported by emif_DefineObject");
  return design;
} TAVIRON_GUARD(err, nullptr)

E7xi_SignatureDesigns *e7xi_DefineSignatureObjects(int32_t blocks, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // LayoutOf never gives fewer than 1 block. The upper limit also keeps 32 * blocks below within
  // range.
  if (blocks < 1 || blocks > kMaxBlocks) {
    lower::Report(err, __func__, 2, "Invalid covariance record of %d blocks", blocks);
    return nullptr;
  }
  lower::CalleeReport inner;
  // Until release, each early return deletes the struct together with the designs made so far.
  Designs designs(lower::HeapNew<E7xi_SignatureDesigns>());
  if (!designs) {
    lower::Report(err, __func__, 1, "Error reported by emif_DefineObject for E7xi_SignatureStatistics");
    return nullptr;
  }
  designs->blocks = blocks;
  if (!(designs->statistics = record::Define(kStatistics, nullptr, &inner))) {
    lower::ReportChained(err, inner, __func__, 1, "Error reported by emif_DefineObject for E7xi_SignatureStatistics");
    return nullptr;
  }
  // This design is built at run time because its length depends on the band count, while the other
  // two records have a fixed size.
  if (!(designs->covariance = emif_DesignCreate(nullptr, "E7xi_SignatureCovariance", &inner,
                                                EMIF_FIXED_ARRAY + EMIF_TYPE_F32, "covbuf", 32 * blocks, 0))) {
    lower::ReportChained(err, inner, __func__, 2, "Error reported by emif_DefineObject for E7xi_SignatureCovariance");
    return nullptr;
  }
  if (!(designs->histogram = record::Define(kHistogram, nullptr, &inner))) {
    lower::ReportChained(err, inner, __func__, 3, "Error reported by emif_DefineObject for E7xi_SignatureHistogram");
    return nullptr;
  }
  return designs.release();
} TAVIRON_GUARD(err, nullptr)

void e7xi_SignatureDesignsDelete(E7xi_SignatureDesigns *designs) try {
  if (!designs) return;
  for (Emif_Design *design : {designs->statistics, designs->covariance, designs->histogram}) emif_DesignDestroy(design);
  lower::HeapDelete(designs);
} TAVIRON_GUARD_QUIET_VOID

E7xi_SignatureHeader *e7xi_SignatureFileReadHeader(Eerr_ErrorReport **err, FILE *file, const Emif_Design *design) try {
  lower::Clear(err);
  // The null record makes ReadAt create one, which the caller then owns. The type is spelled out
  // because it cannot be deduced from nullptr.
  return ReadAt<E7xi_SignatureHeader>(nullptr, file, 0, design, __func__, 2, err);
} TAVIRON_GUARD(err, nullptr)

E7xi_SignatureStatistics *e7xi_SignatureFileReadStatistics(E7xi_SignatureStatistics *record, Eerr_ErrorReport **err,
                                                           FILE *file, int64_t offset,
                                                           const E7xi_SignatureDesigns *designs) try {
  lower::Clear(err);
  if (record) std::memset(record->filler, 0, sizeof record->filler);
  return ReadAt(record, file, offset, designs ? designs->statistics : nullptr, __func__, 2, err);
} TAVIRON_GUARD(err, nullptr)

float *e7xi_SignatureFileReadCovariance(float *record, Eerr_ErrorReport **err, FILE *file, int64_t offset,
                                        const E7xi_SignatureDesigns *designs) try {
  lower::Clear(err);
  // A record given by the caller needs room for 32 * designs->blocks floats, not just for the
  // triangle.
  return ReadAt(record, file, offset, designs ? designs->covariance : nullptr, __func__, 2, err);
} TAVIRON_GUARD(err, nullptr)

E7xi_SignatureHistogram *e7xi_SignatureFileReadHistogram(E7xi_SignatureHistogram *record, Eerr_ErrorReport **err,
                                                         FILE *file, int64_t offset,
                                                         const E7xi_SignatureDesigns *designs) try {
  lower::Clear(err);
  return ReadAt(record, file, offset, designs ? designs->histogram : nullptr, "e7xi_SignatureFileReadCovariance", 32,
                err);
} TAVIRON_GUARD(err, nullptr)

void e7xi_LowerTriangleToRows(const float *packed, int32_t n, double *const *rows) try {
  if (!packed || !rows) return;
  // The packed values run row by row up to the diagonal. For n = 3 the order is (0,0), (1,0),
  // (1,1), (2,0), (2,1), (2,2), so packed[3] goes to rows[2][0] and rows[0][2]. rows needs n rows
  // of n values, and an n of 0 or less writes nothing.
  int32_t next = 0;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j) rows[i][j] = rows[j][i] = packed[next++];
} TAVIRON_GUARD_QUIET_VOID

Esig_SignatureArray *e7xi_SignatureArrayRead(const char *fileName, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  Design headerDesign(e7xi_DefineHeaderObject(&inner));
  if (!headerDesign) {
    lower::ReportChained(err, inner, __func__, 1, "Error reported by e7xi_DefineHeaderObject");
    return nullptr;
  }
  // A null file name is not opened and takes the same error path as a failed open.
  lower::Owned<FILE, efio_Close> file(fileName ? lower::OpenRegularInput(fileName, "rb", &inner) : nullptr);
  if (!file) {
    lower::CalleeReport opening;
    lower::ReportChained(&opening, inner, "e7xi_DefineSignatureObjects", 1, "Error reported by efio_Open");
    lower::ReportChained(err, opening, __func__, 2, "Error reported by e7xi_SignatureFileOpen");
    return nullptr;
  }
  lower::HeapPtr<E7xi_SignatureHeader> header(e7xi_SignatureFileReadHeader(&inner, file.get(), headerDesign.get()));
  if (!header) {
    lower::ReportChained(err, inner, __func__, 3, "Error reported by e7xi_SignatureFileReadHeader");
    return nullptr;
  }
  // The counts are checked against the record and the file before anything is made of them.
  const int32_t n = header->bandcount;
  const bool bandsFit = n >= 1 && n <= E7XI_MAX_BANDS;
  // A bad band count is replaced by 1 so that the sizes stay computable for the report, whose byte
  // count is then that of a one-band file.
  const Layout layout = LayoutOf(bandsFit ? n : 1);
  const int64_t size = efio_FileSizeGet(fileName, nullptr);
  // Five signatures of 7 bands need 128 + 5 * 3968 = 19968 bytes. A longer file is accepted, and a
  // count of 0 needs only the header and gives an empty set.
  if (!bandsFit || size < layout.At(header->sigcount)) {
    lower::Report(&inner, "e7xi_SignatureFileReadHeader", 4,
                  "%s: %d signatures of %d bands (1 to %d) need %lld bytes, the file holds %lld", fileName,
                  header->sigcount, n, E7XI_MAX_BANDS, static_cast<long long>(layout.At(header->sigcount)),
                  static_cast<long long>(size));
    lower::ReportChained(err, inner, __func__, 3, "Error reported by e7xi_SignatureFileReadHeader");
    return nullptr;
  }
  const std::string source = Bounded(header->imagename, sizeof header->imagename);
  lower::Owned<Esig_SignatureArray, esig_SignatureArrayDelete> set(
      esig_SignatureArrayCreate(source.c_str(), header->sigcount, n, &inner));
  if (!set) {
    lower::ReportChained(err, inner, __func__, 4, "Error reported by esig_SignatureArrayCreate");
    return nullptr;
  }
  for (int32_t b = 0; b < n; ++b) {
    const std::string layer = "Layer_" + std::to_string(b + 1);
    esig_SignatureSetLayerName(set->layerinfo[b], layer.c_str(), &inner);
    if (inner) {
      lower::ReportChained(err, inner, __func__, 5, "Error allocating memory for local pointers");
      return nullptr;
    }
    // None of the records names a data type, so each layer gets the 8-bit one, whose 256 values
    // match the histogram bins.
    set->layerinfo[b]->datatype = EGDA_TYPE_U8;
  }
  // Made only now because the covariance design needs the block count from the checked header.
  Designs designs(e7xi_DefineSignatureObjects(layout.blocks, &inner));
  if (!designs) {
    lower::ReportChained(err, inner, __func__, 6, "Error reported by e7xi_DefineSignatureObjects");
    return nullptr;
  }
  for (int32_t k = 0; k < set->sigcount; ++k)
    if (!ReadSignature(file.get(), layout, k, designs.get(), fileName, esig::SignatureAt(set.get(), k), __func__, err))
      return nullptr;
  return set.release();
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
