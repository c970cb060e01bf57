// Signature files: the stored designs of a set and its signatures, the writer and the reader of a
// set node of a hierarchical file, and the read entry point that also takes legacy files.
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "eaoi.h"
#include "efnp.h"
#include "efio.h"
#include "egda_pixel.h"
#include "ehfa_unit.h"
#include "emsc.h"
#include "esig.h"
#include "esig_internal.h"
#include "esta_internal.h"
#include "estr.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"
#include "record.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
namespace esig = taviron::esig;
namespace esta = taviron::esta;

namespace {

// ---- The stored designs ----

constexpr const char *kPixelTypeNames[] = {"u1", "u2", "u4", "u8", "s8", "u16", "s16",
                                           "u32", "s32", "f32", "f64", "c64", "c128"};
// The position of a name is the value stored for it, so 0 is "false" and 1 is "true".
// esig_SignatureNodeCreate brings both flags down to 0 or 1 before writing, so a flag held as,
// say, 5 cannot index past this list.
constexpr const char *kFalseTrue[] = {"false", "true"};

// The length and the pointer of the layer name form one counted item, while the datatype is stored
// as an enumeration over kPixelTypeNames. Reordering that list would change what the stored values
// mean.
constexpr record::Item kLayerInfoItems[] = {
    TAVIRON_COUNTED_ITEM(Esig_SignatureLayerInfo, layernameLength, layername, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Esig_SignatureLayerInfo, datatype, EMIF_TYPE_ENUM).Enum(kPixelTypeNames)};
constexpr record::Design kLayerInfo =
    record::DesignOf<Esig_SignatureLayerInfo>("Esig_SignatureLayerInfo", kLayerInfoItems);
// The designs describe plain structs field by field, so a struct edited without its design has to
// stop the build here rather than produce records that are misread at run time. The same check
// follows each design below.
static_assert(kLayerInfo.Matches(), "Esig_SignatureLayerInfo does not match its design");

// The set node: the layer infos are records (their names borrowed from the set when written).
struct ArrayNode {
  // When written this points at the set's own string; when read it belongs to the node and is
  // released by record::FreeContents in ReadSet.
  Emif_String sourcename;
  int32_t sigcount;
  int32_t bandcount;
  // The element count of layerinfo. The writer sets it to bandcount, and ReadSet refuses a node in
  // which the two differ, because it indexes layerinfo by band.
  int32_t layerCount;
  // When written this points into the vector the caller passes to esig_SignatureArrayNodeCreate,
  // so that vector has to live until the node is written. When read it is the node's own array.
  Esig_SignatureLayerInfo *layerinfo;
};
constexpr record::Item kArrayNodeItems[] = {
    TAVIRON_ITEM(ArrayNode, sourcename, EMIF_TYPE_STRING), TAVIRON_ITEM(ArrayNode, sigcount, EMIF_TYPE_S32),
    TAVIRON_ITEM(ArrayNode, bandcount, EMIF_TYPE_S32),
    TAVIRON_COUNTED_ITEM(ArrayNode, layerCount, layerinfo, EMIF_COUNTED_ARRAY + EMIF_TYPE_OBJECT).Nested(kLayerInfo)};
// The name given here is also the type of the node in the file. The reader compares it to
// recognise a set, and WriteSet compares it before it replaces an existing node, so changing it
// would cut off the sets already stored.
constexpr record::Design kArrayNode = record::DesignOf<ArrayNode>("Esig_SignatureArrayNode", kArrayNodeItems);
static_assert(kArrayNode.Matches(), "Esig_SignatureArrayNode does not match its design");

// A histogram as stored: its counts (the bin function is stored beside it).
struct HistogramRecord {
  Egda_BaseData histdata;
};
// The items are those of the statistics package, applied to a struct that holds only the counts.
// That lets the bin functions travel in an array of their own, parallel to this one and matched by
// band index.
constexpr record::Design kHistogramRecord = record::DesignOf<HistogramRecord>("Esta_Histogram", esta::kHistogramItems);
static_assert(kHistogramRecord.Matches(), "Esta_Histogram does not match its design");

// A signature node. When written, limits, the histogram counts, the bin functions and the
// covariance are borrowed from the signature; when read, the node owns them all.
struct SignatureNode {
  // Red, green and blue, in that order.
  double color[3];
  int32_t value;
  int32_t order;
  double probability;
  // One count for the whole signature: the writer takes it from band 0 and the reader puts it back
  // into band 0 only.
  double pixcount;
  int32_t stats_current;
  int32_t hist_flag;
  Emif_String comment;
  // Either the signature's own matrix or the trimmed copy in NodeParts when written. When read,
  // the matrix moves into the signature and this field is set to null, so that it is not freed
  // twice.
  Egda_BaseData *limits;
  int32_t statCount;
  Esta_Statistics *statdata;
  // histCount and binCount have to be equal, and each is either 0 or the number of bands; the
  // reader refuses anything between.
  int32_t histCount;
  HistogramRecord *histdata;
  int32_t binCount;
  Edsc_BinFunction *bindata;
  // The record begins with the matrix itself, which is why the writer can pass the stack's
  // covariance matrix here through a cast and the reader takes it back as covdata->covariance.
  esta::Covariance *covdata;
};
constexpr record::Item kSignatureNodeItems[] = {
    TAVIRON_ITEM(SignatureNode, color, EMIF_FIXED_ARRAY + EMIF_TYPE_F64),
    TAVIRON_ITEM(SignatureNode, value, EMIF_TYPE_S32),
    TAVIRON_ITEM(SignatureNode, order, EMIF_TYPE_S32),
    TAVIRON_ITEM(SignatureNode, probability, EMIF_TYPE_F64),
    TAVIRON_ITEM(SignatureNode, pixcount, EMIF_TYPE_F64),
    TAVIRON_ITEM(SignatureNode, stats_current, EMIF_TYPE_ENUM).Enum(kFalseTrue),
    TAVIRON_ITEM(SignatureNode, hist_flag, EMIF_TYPE_ENUM).Enum(kFalseTrue),
    TAVIRON_ITEM(SignatureNode, comment, EMIF_TYPE_STRING),
    TAVIRON_ITEM(SignatureNode, limits, EMIF_POINTER + EMIF_TYPE_BASEDATA),
    TAVIRON_COUNTED_ITEM(SignatureNode, statCount, statdata, EMIF_COUNTED_ARRAY + EMIF_TYPE_OBJECT)
        .Nested(esta::kStatistics),
    TAVIRON_COUNTED_ITEM(SignatureNode, histCount, histdata, EMIF_COUNTED_ARRAY + EMIF_TYPE_OBJECT)
        .Nested(kHistogramRecord),
    TAVIRON_COUNTED_ITEM(SignatureNode, binCount, bindata, EMIF_COUNTED_ARRAY + EMIF_TYPE_OBJECT)
        .Nested(esta::kBinFunction),
    TAVIRON_ITEM(SignatureNode, covdata, EMIF_POINTER + EMIF_TYPE_RECORD).Nested(esta::kCovariance)};
// As with the set node, this name is the node type in the file: esig_SignatureGetNames picks the
// signatures out of the set's children by it.
constexpr record::Design kSignatureNode = record::DesignOf<SignatureNode>("Esig_SignatureNode", kSignatureNodeItems);
static_assert(kSignatureNode.Matches(), "Esig_SignatureNode does not match its design");

using Set = lower::Owned<Esig_SignatureArray, esig_SignatureArrayDelete>;

// Copies at most count characters and stops at the first null character, so a stored text without
// a terminator is not read past its end. A count of 6 over "water" and its terminator gives the
// five letters; a null pointer or a count of 0 or less gives an empty string.
std::string Bounded(const Emif_String &text) {
  return text.string && text.count > 0 ? std::string(text.string, strnlen(text.string, std::size_t(text.count)))
                                       : std::string();
}

// The root is ":" itself, so no second separator is added below it: Child(":", "crops") is
// ":crops", and Child(":crops", "wheat") is ":crops:wheat".
std::string Child(const std::string &path, const std::string &name) {
  return path == ":" ? ":" + name : path + ":" + name;
}

} // namespace

// The package's own dictionary, made on first use and kept for the process. Readers decode stored
// records into its designs item by item (by name), so a file whose designs differ from these
// still reads. Readers on several threads define their designs into it one at a time; a design,
// once defined, stays where it is.
const Emif_Design *esig::ReadingDesign(const record::Design &design, Eerr_ErrorReport **err) {
  // The lock covers both the creation of the dictionary and the definition of the design, since
  // both change shared state. The returned pointer is used after the lock is gone, which works
  // because a defined design does not move.
  static std::mutex mutex;
  static Emif_Dictionary *dictionary = nullptr;
  const std::lock_guard<std::mutex> lock(mutex);
  // A failed creation leaves the pointer null, so the next call tries again instead of keeping the
  // failure for the life of the process.
  if (!dictionary && !(dictionary = emif_DictionaryCreate(err))) return nullptr;
  return record::Define(design, dictionary, err);
}

namespace {

using esig::ReadingDesign;

// ---- Internal node operations ----

Emif_Design *esig_SignatureArrayNodeDefineDesign(Ehfa_File *file, Eerr_ErrorReport **err) {
  // Defines the set node's design in the dictionary of the file being written, unlike
  // ReadingDesign, which uses the package's own. The layer info comes first because the set node's
  // design nests it.
  lower::CalleeReport inner;
  if (!record::Define(kLayerInfo, file->dictionary, &inner)) {
    lower::ReportChained(err, inner, __func__, 1, "Error returned from emif_DesignCreate for Esig_SignatureLayerInfo");
    return nullptr;
  }
  Emif_Design *design = record::Define(kArrayNode, file->dictionary, &inner);
  if (!design)
    lower::ReportChained(err, inner, __func__, 2, "Error returned from emif_DesignCreate for Esig_SignatureArrayNode");
  return design;
}

// This runs once for each signature written, so it relies on record::Define accepting a design
// that the file's dictionary already holds.
Emif_Design *esig_SignatureNodeDefineDesign(Ehfa_File *file, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  Emif_Design *design = record::Define(kSignatureNode, file->dictionary, &inner);
  if (!design)
    lower::ReportChained(err, inner, __func__, 8, "Error returned from emif_DesignCreate for Esig_SignatureNode.");
  return design;
}

// The set node of a set: the layer infos are copies of the set's records, sharing their names.
bool esig_SignatureArrayNodeCreate(const Esig_SignatureArray *set, ArrayNode &node,
                                   std::vector<Esig_SignatureLayerInfo> &layers) {
  node = ArrayNode{};
  node.sourcename = {set->sourcenameLength, set->sourcename};
  node.sigcount = set->sigcount;
  node.bandcount = set->bandcount;
  layers.clear();
  // A copy of the struct copies the name pointer and not the text, so the set has to outlive the
  // node and the names must not be freed through these copies.
  for (int32_t b = 0; b < set->bandcount; ++b) layers.push_back(*set->layerinfo[b]);
  node.layerCount = set->bandcount;
  // Taken only after the loop, because a growing vector may move its elements and leave an earlier
  // pointer dangling.
  node.layerinfo = layers.data();
  return true;
}

// What a signature node borrows and the arrays made for it.
struct NodeParts {
  // The node points into these vectors and into limits, so the parts must stay alive and unchanged
  // until the node is written. The histograms and bins are shallow copies: what they point to
  // still belongs to the signature.
  std::vector<Esta_Statistics> statistics;
  std::vector<HistogramRecord> histograms;
  std::vector<Edsc_BinFunction> bins;
  lower::MatrixPtr limits; // the leading bands x 3 of limits held in a larger matrix
};

// False when memory runs out.
bool esig_SignatureNodeCreate(const Esig_Signature *signature, int32_t bands, SignatureNode &node,
                              NodeParts &parts) {
  node = SignatureNode{};
  // Node and parts are cleared together, since WriteSet reuses both for the next signature and an
  // old pointer left in the node would refer to arrays released here.
  parts = NodeParts{};
  node.color[0] = signature->color.red;
  node.color[1] = signature->color.green;
  node.color[2] = signature->color.blue;
  node.value = signature->value;
  node.order = signature->order;
  node.probability = signature->probability;
  node.stats_current = signature->stats_current ? 1 : 0;
  node.hist_flag = signature->hist_flag ? 1 : 0;
  // The stored count includes the terminator, so "abc" is stored with count 4. Without a comment
  // the string stays null, which the reader takes as a reason to leave the comment unset.
  if (signature->comment)
    node.comment = {static_cast<int32_t>(std::strlen(signature->comment)) + 1, signature->comment};
  node.limits = signature->limits;
  // Limits held in a matrix with room beyond the bands' three columns (as esig_SignatureSetLimits
  // keeps one) are stored as the bands x 3 the reader takes: stored whole, the set would no longer
  // read.
  if (const Egda_BaseData *held = signature->limits;
      held && held->pixelType == EGDA_TYPE_F64 && bands > 0 && held->rows >= bands && held->columns >= 3 &&
      (held->rows != bands || held->columns != 3)) {
    // For a set of 4 bands with limits held in a 6 x 5 matrix, a 4 x 3 matrix is made and rows 0
    // to 3 of columns 0 to 2 are copied. A matrix that is already 4 x 3 skips this and is borrowed
    // as it is.
    parts.limits.reset(egda_BaseDataCreate(bands, 3, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr));
    if (!parts.limits) return false;
    for (int32_t b = 0; b < bands; ++b)
      for (int32_t c = 0; c < 3; ++c) lower::At<double>(*parts.limits, b, c) = lower::At<double>(*held, b, c);
    node.limits = parts.limits.get();
  }
  const Esta_AllStatsStack *stats = signature->stats;
  if (!stats) return true;
  // The test on count keeps an empty stack from being indexed; such a stack stores 0.
  node.pixcount = stats->count > 0 ? stats->bands[0].pixelCount : 0.0;
  // Histograms are stored for all bands or for none. With three bands of which the second lacks a
  // histogram or its bin function, this turns false and histCount and binCount stay 0, while the
  // statistics of all three are still stored.
  bool histograms = signature->hist_flag != 0;
  for (int32_t b = 0; b < stats->count; ++b) {
    parts.statistics.push_back(stats->bands[b].statistics);
    const Esta_Histogram *h = stats->bands[b].histogram;
    histograms = histograms && h && h->binFunction;
  }
  for (int32_t b = 0; histograms && b < stats->count; ++b) {
    parts.histograms.push_back({stats->bands[b].histogram->histdata});
    parts.bins.push_back(*stats->bands[b].histogram->binFunction);
  }
  // The pointers below are taken once the vectors are complete, for the same reason as with the
  // layer infos. Empty vectors give counts of 0, which the reader treats as nothing stored.
  node.statCount = static_cast<int32_t>(parts.statistics.size());
  node.statdata = parts.statistics.data();
  node.histCount = node.binCount = static_cast<int32_t>(parts.histograms.size());
  node.histdata = parts.histograms.data();
  node.bindata = parts.bins.data();
  // The stored covariance record is the matrix itself.
  node.covdata = reinterpret_cast<esta::Covariance *>(stats->covariance);
  return true;
}

// Writes the signature's node first and its attachments afterwards, because the areas and the pair
// are children of that node and need its path to exist. It stops at the first failure; undoing
// what was written is left to the caller, which holds the write unit.
bool esig_SignatureNodeWrite(Ehfa_File *file, const std::string &setPath, const Esig_Signature *signature,
                             const SignatureNode &node, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  Emif_Design *design = esig_SignatureNodeDefineDesign(file, &inner);
  if (!design) {
    lower::ReportChained(err, inner, __func__, 1, "Error reported from esig_SignatureNodeDefineDesign");
    return false;
  }
  // Appending as the last child keeps the signatures in set order, and esig_SignatureGetNames
  // walks the children in that same order, so signature i comes back at index i.
  if (!ehfa_ObjectWrite(file, setPath.c_str(), signature->name, kSignatureNode.name, EHFA_LAST_CHILD, &node, design,
                        &inner)) {
    lower::ReportChained(err, inner, __func__, 2, "Error reported by function ehfa_ObjectWrite");
    return false;
  }
  const std::string path = Child(setPath, signature->name);
  // An area without members is not stored: the area reader refuses such a node, and the whole
  // set would no longer read.
  for (auto [aoi, name] : {std::pair{signature->imageAoi, ESIG_IMAGE_AOI_NODE},
                           std::pair{signature->featureAoi, ESIG_FEATURE_AOI_NODE}})
    if (aoi && aoi->numobjects > 0 && eaoi_WriteAoiToHfaFile(file, path.c_str(), name, aoi, &inner) != 0) {
      lower::ReportChained(err, inner, __func__, 3, "Error reported from eaoi_WriteAoiToHfaFile");
      return false;
    }
  if (signature->featurePair && efsp_PairWrite(file, path.c_str(), signature->featurePair, &inner) != 0) {
    lower::ReportChained(err, inner, __func__, 4, "Error reported from efsp_PairWrite");
    return false;
  }
  return true;
}

// Names must be unique, not empty and free of ":", or one node would stand for two signatures.
bool CheckNames(const Esig_SignatureArray *set, const char *reporter, Eerr_ErrorReport **err) {
  // Checks one signature at a time, comparing names exactly, so "Water" and "water" count as
  // different. It also refuses a missing signature, which lets CheckContents, called after it, use
  // each one without a null test.
  std::set<std::string> seen;
  for (int32_t i = 0; i < set->sigcount; ++i) {
    const Esig_Signature *signature = esig::SignatureAt(set, i);
    const char *name = signature ? signature->name : nullptr;
    if (!name || !*name) {
      lower::Report(err, reporter, 7, "Signature %d has no name", i + 1);
      return false;
    }
    // The colon separates the parts of a node path: in a set "s" the name "a:b" would give
    // ":s:a:b", which means a node b below a node a.
    if (std::strchr(name, ':')) {
      lower::Report(err, reporter, 7, "The signature name \"%s\" holds \":\"", name);
      return false;
    }
    // A longer name would read back as no name at all.
    if (std::strlen(name) > ESIG_NAME_MAX) {
      lower::Report(err, reporter, 7, "The signature name \"%.*s...\" is longer than %d characters", ESIG_NAME_MAX,
                    name, ESIG_NAME_MAX);
      return false;
    }
    // insert reports false in second when the name was already present, so lookup and insertion
    // are one step.
    if (!seen.insert(name).second) {
      lower::Report(err, reporter, 7, "Two signatures are named \"%s\"", name);
      return false;
    }
  }
  return true;
}

// An f64 matrix of rows x columns.
bool IsMatrix(const Egda_BaseData *m, int32_t rows, int32_t columns) {
  // A null matrix gives false, so callers for which the matrix is optional test for its presence
  // first.
  return m && m->pixelType == EGDA_TYPE_F64 && m->rows == rows && m->columns == columns;
}

// What the reader takes of each signature, checked before the file is touched, so that a set
// that is written reads back: limits of an f64 row of (at least) three per band of the set, statistics of
// the set's bands with a covariance of bands by bands f64 values, and stored histograms holding an
// f64 count per bin of their bin function.
bool CheckContents(const Esig_SignatureArray *set, const char *reporter, Eerr_ErrorReport **err) {
  const int32_t bands = set->bandcount;
  for (int32_t i = 0; i < set->sigcount; ++i) {
    const Esig_Signature *signature = esig::SignatureAt(set, i);
    // Limits held in a larger matrix are stored as their leading bands x 3 (esig_SignatureNodeCreate).
    if (const Egda_BaseData *limits = signature->limits;
        limits && !(limits->pixelType == EGDA_TYPE_F64 && limits->rows >= bands && limits->columns >= 3)) {
      lower::Report(err, reporter, 7, "The limits of signature \"%s\" are not %d rows of 3 f64 values",
                    signature->name, bands);
      return false;
    }
    const Esta_AllStatsStack *stats = signature->stats;
    // A signature without statistics is valid, and its node then stores counts of 0 and no
    // covariance.
    if (!stats) continue;
    // A stack of 0 bands also passes; it is written with statCount 0, which the reader takes as no
    // statistics. Any other count has to match the set, since the reader fills one entry per band.
    if (stats->count != 0 && stats->count != bands) {
      lower::Report(err, reporter, 7, "The statistics of signature \"%s\" are of %d bands, the set's of %d",
                    signature->name, stats->count, bands);
      return false;
    }
    if (stats->covariance && !IsMatrix(stats->covariance, bands, bands)) {
      lower::Report(err, reporter, 7, "The covariance of signature \"%s\" is not %d by %d f64 values",
                    signature->name, bands, bands);
      return false;
    }
    // The histograms are stored as esig_SignatureNodeCreate chooses them: all bands' or none.
    bool histograms = signature->hist_flag != 0;
    // Repeats the choice made in esig_SignatureNodeCreate, and the two must stay in step:
    // histograms that will not be stored are not checked, and those that will be stored must not
    // escape the check.
    for (int32_t b = 0; histograms && b < stats->count; ++b)
      histograms = stats->bands[b].histogram && stats->bands[b].histogram->binFunction;
    for (int32_t b = 0; histograms && b < stats->count; ++b) {
      const Esta_Histogram &h = *stats->bands[b].histogram;
      const Egda_BaseData &counts = h.histdata;
      // The counts must form a single row or a single column. For 256 bins, 1 x 256 and 256 x 1
      // pass, while 16 x 16 is refused although its count is 256 too. The reader applies the same
      // test.
      if (counts.pixelType != EGDA_TYPE_F64 || counts.count != h.binFunction->numBins ||
          (counts.rows != 1 && counts.columns != 1)) {
        lower::Report(err, reporter, 7, "The histogram of band %d of signature \"%s\" is not an f64 count per bin",
                      b + 1, signature->name);
        return false;
      }
    }
  }
  return true;
}

// Writes the set node, its old children deleted first; false with a report.
bool esig_SignatureArrayNodeWrite(Ehfa_File *file, const std::string &setPath, const ArrayNode &node,
                                  Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  Emif_Design *design = esig_SignatureArrayNodeDefineDesign(file, &inner);
  if (!design) {
    lower::ReportChained(err, inner, __func__, 1, "Error reported from esig_SignatureArrayNodeDefineDesign");
    return false;
  }
  // Looking for a node that is not there is the normal case for a new set, so whatever the peek
  // reports is dropped and only its result is used.
  const bool exists = ehfa_EntryPeek(file, EHFA_PATH_PEEK, setPath.c_str(), &inner) != nullptr;
  inner.Drop();
  Ehfa_Entry *written = nullptr;
  if (exists) {
    // Makes the set node the current entry, because the search for children below starts from
    // wherever the file is positioned.
    if (!ehfa_EntrySeek(file, EHFA_PATH, setPath.c_str(), &inner)) {
      lower::ReportChained(err, inner, __func__, 2, "Error reported by function ehfa_EntrySeek");
      return false;
    }
    // Asks for the first child again after each deletion instead of stepping to the next one,
    // since the entry just visited is gone. This counts on the deletion leaving the file
    // positioned at the set node.
    while (ehfa_EntrySeek(file, EHFA_FIRST_CHILD, nullptr, &inner))
      if (ehfa_EntryDelete(file, &inner) != 0) break;
    // The loop ends both when no child is left and when a seek or a deletion fails. Only the
    // report tells the two apart.
    if (inner) {
      lower::ReportChained(err, inner, __func__, 2, "Error reported by function ehfa_EntryDelete");
      return false;
    }
    // The node is overwritten in place, so the set keeps its position among the other nodes of the
    // file.
    written = ehfa_ObjectWrite(file, setPath.c_str(), nullptr, kArrayNode.name, EHFA_OVERWRITE, &node, design, &inner);
  } else {
    // The first character of setPath is the root's colon, which is skipped to get the bare name:
    // ":crops" becomes "crops" under the parent ":". This works because WriteSet refuses set names
    // containing a colon, so a set sits directly below the root.
    written = ehfa_ObjectWrite(file, ":", setPath.c_str() + 1, kArrayNode.name, EHFA_LAST_CHILD, &node, design, &inner);
  }
  if (!written) {
    lower::ReportChained(err, inner, __func__, 2, "Error reported by function ehfa_ObjectWrite");
    return false;
  }
  return true;
}

// The work runs in a fixed order: check the whole set, open or create the file, open a write unit,
// write the set node and then each signature, commit, keep the file, close it. Reports carry the
// name of the public function passed as reporter.
int32_t WriteSet(const char *fileName, const char *setName, const Esig_SignatureArray *set,
                 Eint_InitToolkitData *init, const char *reporter, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (!set || !setName || !*setName || std::strchr(setName, ':')) {
    lower::Report(err, reporter, 4, "Error reported by function esig_SignatureArrayNodeCreate");
    return -1;
  }
  // The names go first because CheckContents relies on each signature being present and named.
  // Both run before the file is opened, so a set refused here changes nothing on the disk.
  if (!CheckNames(set, reporter, err) || !CheckContents(set, reporter, err)) return -1;
  lower::Owned<Efnp_NodeList, efnp_FreeNodeList> parsed(fileName ? efnp_FileNodeListParse(fileName, &inner) : nullptr);
  if (!parsed || parsed->fileCount < 1) {
    lower::ReportChained(err, inner, reporter, 1, "Error reported by function efnp_FileNodeListParse");
    return -1;
  }
  const char *path = parsed->files[0];
  // Read before the file is opened or created, because afterwards it would exist in either case.
  // The answer selects the open call and the report code, and decides whether there can be an
  // older node to examine.
  const bool exists = efio_FileExists(path, nullptr) != 0;
  // A file this call makes goes again when the write gives up: a refused write leaves nothing on
  // the disk.
  lower::MadeFile made(fileName);
  // Declared after made, so on an early return this handle is released first and made acts on a
  // file that is no longer open.
  lower::HfaFilePtr file(exists ? ehfa_FileOpen(path, "r+b", init, &inner)
                                : ehfa_FileCreate(path, init, &inner));
  if (!file) {
    lower::ReportChained(err, inner, reporter, exists ? 2 : 3,
                         exists ? "Error reported by function ehfa_FileOpen" : "Error reported by function ehfa_FileCreate");
    return -1;
  }
  const std::string setPath = Child(":", setName);
  // A node of that name that holds something else (a raster layer, an area of interest) is not
  // the set's to replace: writing over it would delete what it holds.
  if (const Ehfa_Entry *entry = exists ? ehfa_EntryPeek(file.get(), EHFA_PATH_PEEK, setPath.c_str(), &inner) : nullptr;
      entry && std::strcmp(entry->type, kArrayNode.name) != 0) {
    lower::Report(err, reporter, 5, "The node %s of %s is a %s, not a signature set", setPath.c_str(), path,
                  entry->type);
    return -1;
  }
  // Finding no older node is not an error, so a report left by the peek must not turn up in a
  // later failure.
  inner.Drop();
  // Every node write lies between Open and Commit. The unit is declared after file and so is
  // destroyed before it, while the file is still open.
  lower::HfaWriteUnit unit(file.get(), &inner);
  if (!unit.Open()) {
    lower::ReportChained(err, inner, reporter, 5, "Error reported by function esig_SignatureArrayNodeWrite");
    return -1;
  }
  ArrayNode setNode;
  // Holds the layer infos that setNode points to, so it has to stay in scope until the set node is
  // written.
  std::vector<Esig_SignatureLayerInfo> layers;
  esig_SignatureArrayNodeCreate(set, setNode, layers);
  if (!esig_SignatureArrayNodeWrite(file.get(), setPath, setNode, &inner)) {
    lower::ReportChained(err, inner, reporter, 5, "Error reported by function esig_SignatureArrayNodeWrite");
    return -1;
  }
  // Shared by all turns of the loop; esig_SignatureNodeCreate resets both at the start of each,
  // and the node must be written before the next turn.
  SignatureNode node;
  NodeParts parts;
  for (int32_t i = 0; i < set->sigcount; ++i) {
    const Esig_Signature *signature = esig::SignatureAt(set, i);
    if (!esig_SignatureNodeCreate(signature, set->bandcount, node, parts)) {
      lower::Report(err, reporter, 6, "Out of memory for the limits of signature %s", signature->name);
      return -1;
    }
    if (!esig_SignatureNodeWrite(file.get(), setPath, signature, node, &inner)) {
      lower::ReportChained(err, inner, reporter, 6, "Error reproted from esig_SignatureNodeWrite for Signature %s",
                           signature->name);
      return -1;
    }
  }
  // The commit comes before made.Keep(), so a file newly made by this call is not kept when the
  // commit fails.
  if (!unit.Commit(&inner)) {
    lower::ReportChained(err, inner, reporter, 5, "Error reported by function esig_SignatureArrayNodeWrite");
    return -1;
  }
  made.Keep(); // the set stands in the file
  // Ownership is taken from the pointer so that the close can be called with a report and its
  // failure seen. A failed close returns -1, but the file stays, because it was already kept.
  ehfa_FileClose(file.release(), &inner);
  if (inner) {
    lower::ReportChained(err, inner, reporter, 2, "Error reported by function ehfa_FileClose");
    return -1;
  }
  return 0;
}

// ---- Reading ----

// The set node at setPath; false with a report.
bool esig_SignatureArrayNodeRead(Ehfa_File *file, const std::string &setPath, ArrayNode &node, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The node is decoded into the package's design rather than one from the file, so the layout
  // always matches the ArrayNode struct.
  const Emif_Design *design = ReadingDesign(kArrayNode, &inner);
  if (!design) {
    lower::ReportChained(err, inner, __func__, 1, "Error reported from esig_SignatureArrayNodeDefineDesign");
    return false;
  }
  const Ehfa_Entry *entry = ehfa_EntryPeek(file, EHFA_PATH_PEEK, setPath.c_str(), &inner);
  // A missing node and a node of another type are both refused. The peek may leave no report in
  // these cases, so one is made to give the chained report a cause.
  if (!entry || std::strcmp(entry->type, kArrayNode.name) != 0) {
    if (!inner) lower::Report(&inner, __func__, 4, "No signature set %s in %s", setPath.c_str(), file->fileName);
    lower::ReportChained(err, inner, __func__, 4, "Error reported by function ehfa_ObjectRead");
    return false;
  }
  node = ArrayNode{};
  if (!ehfa_ObjectRead(file, setPath.c_str(), nullptr, EHFA_PATH_PEEK, &node, design, &inner)) {
    lower::ReportChained(err, inner, __func__, 4, "Error reported by function ehfa_ObjectRead");
    return false;
  }
  return true;
}

// The names of the first `count` children of the set node of the design "Esig_SignatureNode".
bool esig_SignatureGetNames(Ehfa_File *file, const std::string &setPath, int32_t count, std::vector<std::string> &names,
                            Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  names.clear();
  if (!ehfa_EntrySeek(file, EHFA_PATH, setPath.c_str(), &inner)) {
    lower::ReportChained(err, inner, __func__, 1, "Could not find starting node \"%s\"", setPath.c_str());
    return false;
  }
  // Children of other types are passed over without being counted, and the walk ends once count
  // names are found. With a count of 2 and children signature, other, signature, signature, the
  // names are those of the first and third.
  for (Ehfa_Entry *entry = ehfa_EntrySeek(file, EHFA_FIRST_CHILD, nullptr, &inner);
       entry && int32_t(names.size()) < count; entry = ehfa_EntrySeek(file, EHFA_NEXT, nullptr, &inner))
    if (std::strcmp(entry->type, kSignatureNode.name) == 0) names.emplace_back(entry->name);
  // Finding fewer signatures than the set node claims is an error, because ReadSet indexes names
  // up to that count; surplus ones are ignored. Since a name is kept only for a node that exists,
  // an inflated count fails here, before a set of that size is created.
  if (inner || int32_t(names.size()) < count) {
    if (!inner)
      lower::Report(&inner, __func__, 2, "The set %s names %d signatures and holds %d", setPath.c_str(), count,
                    int32_t(names.size()));
    lower::ReportChained(err, inner, __func__, 2, "Could not read the signatures of \"%s\"", setPath.c_str());
    return false;
  }
  return true;
}

// A read node owns what it holds.
struct ReadNode {
  // Starts out zeroed, so the destructor can run even when the read failed before filling
  // anything. Whatever is moved out of the node must be set to null in it, or it would be freed
  // here as well.
  SignatureNode node{};
  ~ReadNode() { record::FreeContents(kSignatureNode, &node); }
};

bool esig_SignatureNodeRead(Ehfa_File *file, const std::string &path, SignatureNode &node, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  const Emif_Design *design = ReadingDesign(kSignatureNode, &inner);
  if (!design) {
    lower::ReportChained(err, inner, __func__, 1, "Error reported by function esig_SignatureNodeDefineDesign");
    return false;
  }
  if (!ehfa_ObjectRead(file, path.c_str(), nullptr, EHFA_PATH_PEEK, &node, design, &inner)) {
    lower::ReportChained(err, inner, __func__, 3, "Error reported by function ehfa_ObjectRead");
    return false;
  }
  return true;
}

// The report of the area reader for an area node that stores no member.
bool IsEmptyArea(const Eerr_ErrorReport *report) {
  constexpr int32_t kEmptyAreaCode = 3839;
  // Both the code and the reporter's name must match, so that another function's report with the
  // same code is not mistaken for an empty area. Without a report the answer is false.
  return report && report->code == kEmptyAreaCode && report->reporter &&
         std::strcmp(report->reporter, "eaoi_ReadAoiFromHfaFile") == 0;
}

// The optional children of a signature node: a missing one leaves the field as it is; one that is
// there but does not read is damage, and the signature is not read without it (false with a
// report).
bool ReadAttachments(Ehfa_File *file, const std::string &path, Esig_Signature *signature,
                     const char *reporter, Eerr_ErrorReport **err) {
  // The area and pair readers need a toolkit record: a file opened without one lends the
  // process's for the reads, as the pair-list reader takes it.
  struct Lent {
    // Remembers the file's own toolkit record and puts it back on every way out, failures
    // included, so the borrowed one does not stay in a file the caller may go on using.
    Ehfa_File *file;
    Eint_InitToolkitData *own;
    ~Lent() { file->init = own; }
  } lent{file, file->init};
  // This has to follow the initialisation of lent, which saves the old value that is replaced
  // here.
  if (!file->init) file->init = eint_InitToolkit(nullptr);
  lower::CalleeReport inner;
  for (auto [slot, name] : {std::pair{&signature->imageAoi, ESIG_IMAGE_AOI_NODE},
                            std::pair{&signature->featureAoi, ESIG_FEATURE_AOI_NODE}}) {
    // The peek gets no report, since a signature without this area is ordinary.
    if (!ehfa_EntryPeek(file, EHFA_PATH_PEEK, Child(path, name).c_str(), nullptr)) continue;
    Eaoi_AreaOfInterest *aoi = eaoi_ReadAoiFromHfaFile(file, path.c_str(), name, &inner);
    if (!aoi && IsEmptyArea(inner.Get())) {
      // An area stored without members (as earlier writers left one) holds nothing: none.
      inner.Drop();
      continue;
    }
    if (!aoi) {
      lower::ReportChained(err, inner, reporter, 7, "The area %s of %.400s cannot be read", name,
                           path.c_str());
      return false;
    }
    // The old area is released only once the new one has been read, so a failed read leaves the
    // signature's field as it was.
    eaoi_AreaOfInterestDelete(*slot, nullptr);
    *slot = aoi;
  }
  if (!ehfa_EntryPeek(file, EHFA_PATH_PEEK, Child(path, EFSP_PAIR_NODE).c_str(), nullptr)) return true;
  Efsp_Pair *pair = efsp_PairRead(file, path.c_str(), nullptr, 0, &inner);
  if (!pair) {
    lower::ReportChained(err, inner, reporter, 7, "The feature-space pair of %.400s cannot be read",
                         path.c_str());
    return false;
  }
  // Replaced in the same order as the areas: the new pair is in hand before the old one is
  // deleted.
  efsp_PairDelete(signature->featurePair, nullptr);
  signature->featurePair = pair;
  return true;
}

// Makes the statistics stack when first needed. Statistics and histograms both call it, and
// whichever is stored first creates the stack; a second call changes nothing. The code argument
// lets each caller keep its own report number.
bool MakeStats(Esig_Signature *signature, int32_t bands, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  if (signature->stats) return true;
  lower::CalleeReport inner;
  // Held here until the initialisation has succeeded, so the signature does not receive a stack
  // that is only partly set up.
  lower::Owned<Esta_AllStatsStack, esta_AllStatsStackDelete> stats(esta_AllStatsStackCreate(bands, 0, nullptr, &inner));
  if (!stats || esta_AllStatsStackInit(stats.get(), &inner) != 0) {
    lower::ReportChained(err, inner, reporter, code, "Error reported by function esta_AllStatsStackCreate");
    return false;
  }
  signature->stats = stats.release();
  return true;
}

// A count of 0 means none were stored and is accepted. Otherwise there must be one entry per band:
// 4 stored entries for 6 bands are refused, since the copy below runs over all the bands.
bool esig_SignatureDesignDataToStats(Esig_Signature *signature, const SignatureNode &node, int32_t bands,
                                     Eerr_ErrorReport **err) {
  if (node.statCount == 0) return true;
  if (node.statCount != bands) {
    lower::Report(err, __func__, 1, "%d band statistics stored for %d bands", node.statCount, bands);
    return false;
  }
  if (!MakeStats(signature, bands, __func__, 2, err)) return false;
  for (int32_t b = 0; b < bands; ++b) signature->stats->bands[b].statistics = node.statdata[b];
  return true;
}

bool esig_SignatureDesignDataToHistAndBins(Esig_Signature *signature, const SignatureNode &node, int32_t bands,
                                           const Emif_Design *binDesign, Eerr_ErrorReport **err) {
  // Compared before the test for 0, so a node with histograms but no bin functions, or the
  // reverse, is refused instead of passing as one without histograms.
  if (node.histCount != node.binCount) {
    lower::Report(err, __func__, 1, "Histograms and BinFunctions do not match");
    return false;
  }
  if (node.histCount == 0) return true;
  if (node.histCount != bands) {
    lower::Report(err, __func__, 2, "%d histograms stored for %d bands", node.histCount, bands);
    return false;
  }
  // A node may store histograms without statistics, in which case the stack is made here.
  if (!MakeStats(signature, bands, __func__, 3, err)) return false;
  lower::CalleeReport inner;
  for (int32_t b = 0; b < bands; ++b) {
    Edsc_BinFunction *function = nullptr;
    if (edsc_BinFunctionConvertFromMIFable(&function, &node.bindata[b], binDesign, &inner) != 0) {
      lower::ReportChained(err, inner, __func__, 4, "Error reported by function edsc_BinFunctionConvertFromMIFable");
      return false;
    }
    // Owns the converted function until the end of the turn, so each early return below releases
    // it too.
    lower::BinFunctionPtr held(function);
    const Egda_BaseData &counts = node.histdata[b].histdata;
    // The same rule as in CheckContents; if one is changed the other must follow, or a set could
    // be written that does not read back.
    if (counts.pixelType != EGDA_TYPE_F64 || counts.count != function->numBins ||
        (counts.rows != 1 && counts.columns != 1)) {
      lower::Report(err, __func__, 1, "Histograms and BinFunctions do not match");
      return false;
    }
    Esta_Histogram *histogram = esta_HistogramCreate(function->numBins, function, &inner);
    if (!histogram) {
      lower::ReportChained(err, inner, __func__, 5, "Error reported by function esta_HistogramCreate");
      return false;
    }
    double *to = esta::Counts(*histogram);
    // The counts may lie along a row or a column. Bin 7 is taken from (0, 7) in a 1 x 256 matrix
    // and from (7, 0) in a 256 x 1 matrix.
    for (int32_t v = 0; v < function->numBins; ++v)
      to[v] = counts.rows == 1 ? lower::At<double>(counts, 0, v) : lower::At<double>(counts, v, 0);
    Esta_AllStats &band = signature->stats->bands[b];
    // The stack's band may already hold a histogram, which is deleted before its pointer is
    // overwritten.
    esta_HistogramDelete(band.histogram, nullptr);
    band.histogram = histogram;
  }
  return true;
}

// Signature i of the set from its node; false with a report (codes of the set reader).
bool ReadSignature(Ehfa_File *file, const std::string &path, int32_t bands, const Emif_Design *binDesign,
                   Esig_Signature *signature, const char *reporter, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  ReadNode read;
  SignatureNode &node = read.node;
  if (!esig_SignatureNodeRead(file, path, node, &inner)) {
    lower::ReportChained(err, inner, reporter, 4, "Error reported from esig_SignatureNodeRead");
    return false;
  }
  // The shapes are tested before anything moves into the signature: for 4 bands the limits must be
  // exactly 4 x 3 and the covariance 4 x 4. This exact match is the reason larger limits are
  // trimmed when written.
  if ((node.limits && !IsMatrix(node.limits, bands, 3)) || (node.covdata && !IsMatrix(&node.covdata->covariance, bands, bands))) {
    lower::Report(&inner, "esig_SignatureDesignDataToStats", 3, "The limits or covariance of %s are not of %d bands",
                  path.c_str(), bands);
    lower::ReportChained(err, inner, reporter, 5, "Error reported from esig_SignatureDesignDataToStats");
    return false;
  }
  signature->bandcount = bands;
  esig_SignatureSetColor(signature, node.color[0], node.color[1], node.color[2]);
  signature->value = node.value;
  signature->order = node.order;
  signature->probability = node.probability;
  signature->stats_current = node.stats_current;
  const std::string comment = Bounded(node.comment);
  // A null string means that no comment was stored and leaves the signature's own alone, while a
  // stored empty text is set as an empty comment.
  if (node.comment.string && esig_SignatureSetComment(signature, comment.c_str()) != 0) {
    lower::Report(err, reporter, 5, "Out of memory for the comment of %.400s", path.c_str());
    return false;
  }
  egda_BaseDataDelete(signature->limits, nullptr);
  signature->limits = node.limits;
  // The signature owns the matrix from here on; without this line the destructor of read would
  // free it as well.
  node.limits = nullptr;
  if (!esig_SignatureDesignDataToStats(signature, node, bands, &inner)) {
    lower::ReportChained(err, inner, reporter, 5, "Error reported from esig_SignatureDesignDataToStats");
    return false;
  }
  if (!esig_SignatureDesignDataToHistAndBins(signature, node, bands, binDesign, &inner)) {
    lower::ReportChained(err, inner, reporter, 6, "Error reported from esig_SignatureDesignDataToHistsAndBins");
    return false;
  }
  // The flag is kept only when there really are histograms for the bands. A node with the flag at
  // 1 but histCount 0 in a set of 4 bands gives 0.
  signature->hist_flag = node.hist_flag && node.histCount == bands;
  if (signature->stats) {
    // This waits for the two steps above because either may have made the stack that receives the
    // matrix. The values are copied, and the node still frees its own matrix. A covariance stored
    // for a signature that has no stack is passed over.
    if (node.covdata && !egda_BaseDataCopy(&node.covdata->covariance, signature->stats->covariance, &inner)) {
      lower::ReportChained(err, inner, reporter, 5, "Error reported from esig_SignatureDesignDataToStats");
      return false;
    }
    // The inverse is not stored, so it is worked out again once the covariance is in place. The
    // result is not tested, so a matrix that cannot be inverted does not fail the read.
    esig_SignatureCovarianceInvert(signature, nullptr);
    signature->stats->bands[0].pixelCount = node.pixcount;
  }
  return ReadAttachments(file, path, signature, reporter, err);
}

// Reads the set node, checks its counts, collects the signature names, creates a set of that size
// and then fills in the layers and each signature. The file stays open and remains the caller's.
Esig_SignatureArray *ReadSet(Ehfa_File *file, const char *setName, const char *reporter, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (!file || !setName || !*setName) {
    lower::Report(err, reporter, 1, "Error reported from esig_SignatureArrayNodeRead");
    return nullptr;
  }
  const std::string setPath = Child(":", setName);
  ArrayNode node{};
  if (!esig_SignatureArrayNodeRead(file, setPath, node, &inner)) {
    lower::ReportChained(err, inner, reporter, 1, "Error reported from esig_SignatureArrayNodeRead");
    return nullptr;
  }
  // Declared only after the read has succeeded; from then on every return releases the source name
  // and the layer infos held by the node.
  struct Free {
    ArrayNode &node;
    ~Free() { record::FreeContents(kArrayNode, &node); }
  } freeNode{node};
  // The counts are checked against what the file holds before anything is made of them.
  std::vector<std::string> names;
  // Equal counts keep node.layerinfo[b] in range for every band below, and negative counts are
  // turned away before they are used as sizes.
  if (node.sigcount < 0 || node.bandcount < 0 || node.layerCount != node.bandcount) {
    lower::Report(&inner, "esig_SignatureArrayNodeRead", 5, "The set %s stores %d layers for %d bands", setPath.c_str(),
                  node.layerCount, node.bandcount);
    lower::ReportChained(err, inner, reporter, 3, "Error reported from esig_SignatureDesignDataToLayerInfo");
    return nullptr;
  }
  if (!esig_SignatureGetNames(file, setPath, node.sigcount, names, &inner)) {
    lower::ReportChained(err, inner, reporter, 4, "Error reported from esig_SignatureGetNames");
    return nullptr;
  }
  const std::string source = Bounded(node.sourcename);
  // Owned from the start, so each failure below deletes the partly filled set and the caller
  // receives either a complete set or null.
  Set set(esig_SignatureArrayCreate(source.c_str(), node.sigcount, node.bandcount, &inner));
  if (!set) {
    lower::ReportChained(err, inner, reporter, 2, "Error reported from esig_SignatureArrayCreate");
    return nullptr;
  }
  for (int32_t b = 0; b < node.bandcount; ++b) {
    const Esig_SignatureLayerInfo &stored = node.layerinfo[b];
    const std::string layer = Bounded({stored.layernameLength, stored.layername});
    // A layer stored without a name keeps the one it was created with. Failure is detected through
    // the report tested on the next line, not through a return value.
    if (stored.layername) esig_SignatureSetLayerName(set->layerinfo[b], layer.c_str(), &inner);
    if (inner) {
      lower::ReportChained(err, inner, reporter, 3, "Error reported from esig_SignatureDesignDataToLayerInfo");
      return nullptr;
    }
    set->layerinfo[b]->datatype = stored.datatype;
  }
  // Fetched once, outside the loop, and used to convert the stored bin functions of every
  // signature.
  const Emif_Design *binDesign = ReadingDesign(esta::kBinFunction, &inner);
  if (!binDesign) {
    lower::ReportChained(err, inner, reporter, 6, "Error reported from esig_SignatureDesignDataToHistsAndBins");
    return nullptr;
  }
  for (int32_t i = 0; i < node.sigcount; ++i) {
    Esig_Signature *signature = esig::SignatureAt(set.get(), i);
    // A signature holds no longer name: its node would come back unnamed.
    if (names[std::size_t(i)].size() > ESIG_NAME_MAX) {
      lower::Report(err, reporter, 4, "The name of signature %d of %s is longer than %d characters", i + 1,
                    setPath.c_str(), ESIG_NAME_MAX);
      return nullptr;
    }
    if (esig_SignatureSetName(signature, names[std::size_t(i)].c_str()) != 0) {
      lower::Report(err, reporter, 4, "Out of memory for the name of signature %d", i + 1);
      return nullptr;
    }
    // The caller's err is passed on directly, because ReadSignature already reports under the
    // public function's name and with its codes; chaining here would add the same level twice.
    if (!ReadSignature(file, Child(setPath, names[std::size_t(i)]), node.bandcount, binDesign, signature, reporter,
                       err))
      return nullptr;
  }
  return set.release();
}

} // namespace

extern "C" {

// The function body is a try block, so an exception from the strings and vectors below ends in the
// guard and returns -1 instead of crossing the C interface. The other entry points are built the
// same way.
int32_t esig_SignatureArrayWrite(const char *fileName, const char *setName, const Esig_SignatureArray *set,
                                 Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return WriteSet(fileName, setName, set, init, __func__, err);
} TAVIRON_GUARD(err, -1)

int32_t esig_SignatureArrayWriteInternalInit(const char *fileName, const char *setName, const Esig_SignatureArray *set,
                                             Eerr_ErrorReport **err) try {
  // The same write, with the process's toolkit record taken from eint_GetInit() in place of one
  // passed by the caller.
  lower::Clear(err);
  lower::CalleeReport inner;
  if (esig_SignatureArrayWrite(fileName, setName, set, eint_GetInit(), &inner) != 0) {
    lower::ReportChained(err, inner, __func__, 1, "Error reported by function esig_SignatureArrayWrite");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

Esig_SignatureArray *esig_SignatureArrayReadTaviron(Ehfa_File *file, const char *setName, Eerr_ErrorReport **err) try {
  // Reads from a file the caller has already opened, and leaves it open whether the read succeeds
  // or fails.
  lower::Clear(err);
  return ReadSet(file, setName, __func__, err);
} TAVIRON_GUARD(err, nullptr)

Esig_SignatureArray *esig_SignatureArrayRead(const char *fileName, const char *setName, int32_t *readOnly,
                                             Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  int32_t flag = 0;
  // The caller may pass null; pointing at a local flag lets the code below write through readOnly
  // without testing it each time.
  if (!readOnly) readOnly = &flag;
  char extension[128] = "";
  if (fileName) estr_GetExtPart(fileName, extension, sizeof extension);
  // The comparison is exact, so only a lower-case "sbd" takes the legacy reader. Such a set is
  // marked read-only, and setName plays no part in reading it.
  if (std::strcmp(extension, "sbd") == 0) {
    *readOnly = 1;
    Esig_SignatureArray *set = e7xi_SignatureArrayRead(fileName, &inner);
    if (!set) lower::ReportChained(err, inner, __func__, 1, "Error reported by function e7xi_SignatureArrayRead");
    return set;
  }
  *readOnly = 0;
  // Opening for update comes first because its outcome helps to decide the read-only flag. A null
  // file name skips both attempts and ends in the report below.
  lower::HfaFilePtr file(fileName ? ehfa_FileOpen(fileName, "r+b", init, &inner) : nullptr);
  if (!file && fileName) {
    // The failed update attempt is expected for some files, so its report is dropped; if the
    // second attempt fails as well, only that failure is reported.
    inner.Drop();
    *readOnly = 1;
    file.reset(ehfa_FileOpen(fileName, "rb", init, &inner));
  }
  if (!file) {
    lower::ReportChained(err, inner, __func__, 2, "Error reported by function ehfa_FileOpen");
    return nullptr;
  }
  // A write-protected file also opens for update (its writes would fail): it is read-only too.
  if (file->readOnly || access(fileName, W_OK) != 0) *readOnly = 1;
  // The file is closed when this function returns, so the set must not depend on it afterwards. If
  // the read fails, readOnly has already been set and keeps its value.
  Set set(esig_SignatureArrayReadTaviron(file.get(), setName, &inner));
  if (!set) {
    lower::ReportChained(err, inner, __func__, 3, "Error reported by function esig_SignatureArrayReadTaviron");
    return nullptr;
  }
  return set.release();
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
