/*
 * Writes a set of three signatures over three bands to a file, reads it back and compares the two
 * field by field. The fixture keeps the set to write, the last set read and the path; a test
 * changes the set or the file's nodes between Write and Read. One group of tests expects a report
 * with a given code, from the writer with the file unchanged or from the reader with no set
 * returned. The last ones cut writes short, by killing the process or failing an allocation, and
 * check what is left on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "eaoi.h"
#include "ecls_testing.h"
#include "efsp.h"
#include "egda_pixel.h"
#include "ehfa.h"
#include "emif.h"
#include "esig.h"
#include "esta.h"
#include "crash_testing.h"
#include "ordinary_user.h"
#include "taviron_testing.h"

using namespace taviron::testing;

namespace {

namespace lw = taviron::lower;

// The literal arrays below have three entries each, and some expected messages spell out the 3, so
// another count needs those changed as well.
constexpr int32_t kBands = 3;

// Statistics with histograms of `bins` direct bins from `first` (or none).
void GiveStatistics(Esig_Signature *s, int32_t pixels, double shift, bool histograms) {
  // shift sets two signatures' statistics apart. With shift 2 the minima are 3, 4 and 5, the first
  // mean is 12.5 and the last variance is 18, while the covariance stays symmetric.
  const double minima[kBands] = {1 + shift, 2 + shift, 3 + shift}, maxima[kBands] = {40, 50, 60};
  const double means[kBands] = {10.5 + shift, 20.25, 30.125};
  const double rows[kBands][kBands] = {{4, 1, 0.5}, {1, 9, 2}, {0.5, 2, 16 + shift}};
  const double *covariance[kBands] = {rows[0], rows[1], rows[2]};
  std::vector<Esta_Histogram *> made;
  for (int32_t b = 0; b < kBands; ++b) {
    Edsc_BinFunction *f = edsc_BinFunctionCreateDirect(b, 60, nullptr);
    Esta_Histogram *h = esta_HistogramCreate(60, f, nullptr);
    edsc_BinFunctionDelete(f, nullptr);
    // The counts differ from bin to bin and band to band: band 0 starts 0, 3, 6, 9, 1 and band 1
    // starts 1, 4, 7, 10, 2. Histograms that swap bands or slip by a bin on their way through a
    // file therefore no longer match.
    for (int32_t v = 0; v < 60; ++v) lw::At<double>(h->histdata, v, 0) = (v * 3 + b) % 11;
    made.push_back(h);
  }
  ASSERT_EQ(esig_SignatureSetStatistics(s, pixels, minima, maxima, means, covariance,
                                        histograms ? made.data() : nullptr, nullptr),
            0);
  // The histograms are made even when they are not passed on, and they remain this function's to
  // delete in both cases.
  for (Esta_Histogram *h : made) esta_HistogramDelete(h, nullptr);
}

// A raster member of a new 4 x 4 layer, as an area of one member.
Eaoi_AreaOfInterest *RasterArea(const std::string &layerName) {
  const char *layer = layerName.c_str();
  // The layer is created and closed at once, as it only has to exist: the member below refers to
  // it by name.
  eimg_LayerClose(eimg_LayerCreate(layer, EIMG_THEMATIC, EGDA_TYPE_U8, 4, 4, nullptr, nullptr, 0), nullptr);
  Eaoi_AreaOfInterest *aoi = eaoi_AreaOfInterestCreate(EAOI_UNION, nullptr);
  Egda_BaseData *table = egda_BaseDataCreate(4, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, nullptr);
  lw::At<int32_t>(*table, 2, 0) = 1;
  Eaoi_AoiObject *member = eaoi_AoiObjectCreateRaster(layer, table, nullptr);
  EXPECT_EQ(eaoi_AddAoiObject(aoi, member, nullptr), 0);
  // The member and the table are this function's own and are deleted here; only the area goes to
  // the caller, who has to delete it or hand it to a signature.
  eaoi_AoiObjectDelete(member, nullptr);
  egda_BaseDataDelete(table, nullptr);
  return aoi;
}

// Two null matrices count as equal, a null and a matrix do not. The shapes are asserted before the
// cells are read, since the loop would otherwise run past the smaller matrix. Cells are read as
// double, so both must be f64.
void ExpectMatrixEq(const Egda_BaseData *a, const Egda_BaseData *b) {
  ASSERT_EQ(a == nullptr, b == nullptr);
  if (!a) return;
  ASSERT_EQ(a->rows, b->rows);
  ASSERT_EQ(a->columns, b->columns);
  for (int32_t r = 0; r < a->rows; ++r)
    for (int32_t c = 0; c < a->columns; ++c) EXPECT_EQ(lw::At<double>(*a, r, c), lw::At<double>(*b, r, c));
}

// The infos are cast to raster members without a look at their type, so this suits areas such as
// RasterArea makes. Members are compared by type and file name.
void ExpectAreaEq(const Eaoi_AreaOfInterest *a, const Eaoi_AreaOfInterest *b) {
  ASSERT_EQ(a == nullptr, b == nullptr);
  if (!a) return;
  EXPECT_EQ(a->operation, b->operation);
  ASSERT_EQ(a->numobjects, b->numobjects);
  for (int32_t i = 0; i < a->numobjects; ++i) {
    ASSERT_EQ(a->objects[i]->aoitype, b->objects[i]->aoitype);
    const auto *x = static_cast<const Eaoi_RasterAoiInfo *>(a->objects[i]->info);
    const auto *y = static_cast<const Eaoi_RasterAoiInfo *>(b->objects[i]->info);
    EXPECT_STREQ(x->filename, y->filename);
  }
}

// Signature by signature: every field a file keeps.
void ExpectSignatureEq(const Esig_Signature *a, const Esig_Signature *b) {
  // Puts the signature's name into each failure reported from here, including those from the
  // matrix and area helpers, which do not know it.
  SCOPED_TRACE(a->name);
  EXPECT_STREQ(a->name, b->name);
  EXPECT_EQ(a->value, b->value);
  EXPECT_EQ(a->order, b->order);
  EXPECT_EQ(a->color.red, b->color.red);
  EXPECT_EQ(a->color.green, b->color.green);
  EXPECT_EQ(a->color.blue, b->color.blue);
  EXPECT_EQ(a->probability, b->probability);
  EXPECT_EQ(a->stats_current, b->stats_current);
  EXPECT_EQ(a->hist_flag, b->hist_flag);
  EXPECT_STREQ(a->comment, b->comment);
  ExpectMatrixEq(a->limits, b->limits);
  ExpectAreaEq(a->imageAoi, b->imageAoi);
  ExpectAreaEq(a->featureAoi, b->featureAoi);
  ASSERT_EQ(a->featurePair == nullptr, b->featurePair == nullptr);
  if (a->featurePair) {
    EXPECT_EQ(a->featurePair->xband, b->featurePair->xband);
    EXPECT_EQ(a->featurePair->yband, b->featurePair->yband);
    EXPECT_EQ(a->featurePair->width, b->featurePair->width);
    EXPECT_EQ(a->featurePair->xscale, b->featurePair->xscale);
  }
  ASSERT_EQ(a->stats == nullptr, b->stats == nullptr);
  // A signature without statistics has nothing more to compare, and the lines below read the
  // statistics without a further check.
  if (!a->stats) return;
  EXPECT_EQ(a->stats->bands[0].pixelCount, b->stats->bands[0].pixelCount);
  ExpectMatrixEq(a->stats->covariance, b->stats->covariance);
  // For the inverse only its presence is compared, not its values.
  EXPECT_EQ(a->inverseCovariance == nullptr, b->inverseCovariance == nullptr);
  for (int32_t band = 0; band < kBands; ++band) {
    const Esta_AllStats &x = a->stats->bands[band], &y = b->stats->bands[band];
    // Compares the bytes, so each statistic has to come back bit for bit, with no allowance for
    // rounding.
    EXPECT_EQ(std::memcmp(&x.statistics, &y.statistics, sizeof x.statistics), 0);
    ASSERT_EQ(x.histogram == nullptr, y.histogram == nullptr);
    if (!x.histogram) continue;
    const Edsc_BinFunction &f = *x.histogram->binFunction, &g = *y.histogram->binFunction;
    EXPECT_EQ(f.type, g.type);
    EXPECT_EQ(f.numBins, g.numBins);
    EXPECT_EQ(f.minLimit, g.minLimit);
    EXPECT_EQ(f.maxLimit, g.maxLimit);
    for (int32_t v = 0; v < f.numBins; ++v)
      EXPECT_EQ(lw::At<double>(x.histogram->histdata, v, 0), lw::At<double>(y.histogram->histdata, v, 0));
  }
}

class EsigFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    init = eint_InitToolkit(nullptr);
    set = esig_SignatureArrayCreate("scene.img", 3, kBands, nullptr);
    // Each band has a type of its own, so layer records that change places are noticed.
    const int32_t types[kBands] = {EGDA_TYPE_U8, EGDA_TYPE_U16, EGDA_TYPE_F32};
    for (int32_t b = 0; b < kBands; ++b) {
      esig_SignatureSetLayerName(set->layerinfo[b], ("scene.img(:Layer_" + std::to_string(b + 1) + ")").c_str(), nullptr);
      set->layerinfo[b]->datatype = types[b];
    }
    const char *names[] = {"water", "forest", "urban"};
    for (int32_t i = 0; i < 3; ++i) {
      Esig_Signature *s = SignatureOf(set, i);
      esig_SignatureSetName(s, names[i]);
      s->value = i + 1;
      // Values run 1, 2, 3 and orders 3, 2, 1, so a reader that mixed up the two fields would be
      // caught by the first and last signatures.
      s->order = 3 - i;
      // The fractions used here and for the probability are exact in binary, which lets the
      // comparisons ask for equality. Signature 1 gets (0.25, 0.5, 0.875).
      esig_SignatureSetColor(s, 0.25 * i, 0.5, 1.0 - 0.125 * i);
      s->probability = 0.5 + i;
      const int32_t use[kBands] = {1, 0, 1};
      const double low[kBands] = {1.5 + i, 2, 3}, high[kBands] = {100, 200.0 - i, 300};
      esig_SignatureSetLimits(s, use, low, high);
    }
    GiveStatistics(SignatureOf(set, 0), 123, 0, true); // parametric with histograms
    // This signature has all that statistics can bring, histograms included. The damage tests rely
    // on that, as they change counts in the node of "water".
    SignatureOf(set, 0)->stats_current = 1;
    esig_SignatureSetComment(SignatureOf(set, 0), "drawn by hand\nand checked");
    // Sig 1 stays non-parametric.
    GiveStatistics(SignatureOf(set, 2), 77, 2, false); // statistics without histograms
    // The last signature, "urban", is the one with both areas and a feature-space pair. Tests of
    // those child nodes go to it by index 2 or by its name.
    SignatureOf(set, 2)->imageAoi = RasterArea(dir / "classes.img(:Layer_1)");
    SignatureOf(set, 2)->featureAoi = RasterArea(dir / "space.img(:Layer_1)");
    Efsp_Pair *pair = efsp_PairCreate(nullptr);
    pair->xband = 0;
    pair->yband = 2;
    pair->width = pair->height = 256;
    pair->xscale = 0.5;
    SignatureOf(set, 2)->featurePair = pair;
    path = dir / "set.sig";
  }
  void TearDown() override {
    esig_SignatureArrayDelete(set, nullptr);
    esig_SignatureArrayDelete(read, nullptr);
  }
  Esig_SignatureArray *Read(const char *setName = "training") {
    // The fixture owns what was read, and each call frees the result of the one before. Pointers
    // into an earlier result are therefore dead after the next Read. When the read fails, read is
    // null, so TearDown does not meet the old set again.
    esig_SignatureArrayDelete(read, nullptr);
    return read = esig_SignatureArrayRead(path.c_str(), setName, &readOnly, init, &err);
  }
  // The caller passes the error slot so that the allocation sweeps can use their own. The set's
  // name has to stay the same as the default of Read.
  int32_t Write(Eerr_ErrorReport **e) { return esig_SignatureArrayWrite(path.c_str(), "training", set, init, e); }
  Eint_InitToolkitData *init = nullptr;
  TempDir dir{"esig_file_test"};
  std::string path;
  Esig_SignatureArray *set = nullptr, *read = nullptr;
  // Starts at a value that is neither answer, so a 0 seen after a read was put there by the
  // reader.
  int32_t readOnly = -1;
  ErrorSlot err;
};

TEST_F(EsigFileTest, SetRoundTripsSignatureBySignature) {
  ASSERT_EQ(Write(&err), 0) << Chain(err);
  ASSERT_NE(Read(), nullptr) << Chain(err);
  // The test's own file can be opened for writing, so the flag is 0 here.
  EXPECT_EQ(readOnly, 0);
  EXPECT_STREQ(read->sourcename, "scene.img");
  ASSERT_EQ(read->sigcount, 3);
  ASSERT_EQ(read->bandcount, kBands);
  for (int32_t b = 0; b < kBands; ++b) {
    EXPECT_STREQ(read->layerinfo[b]->layername, set->layerinfo[b]->layername);
    EXPECT_EQ(read->layerinfo[b]->datatype, set->layerinfo[b]->datatype);
  }
  for (int32_t i = 0; i < 3; ++i) ExpectSignatureEq(SignatureOf(set, i), SignatureOf(read, i));
  EXPECT_EQ(SignatureOf(read, 1)->stats, nullptr);
  EXPECT_EQ(SignatureOf(read, 2)->hist_flag, 0);

  // The non-parametric signature is stored with empty arrays and no covariance.
  Ehfa_File *file = ehfa_FileOpen(path.c_str(), "rb", init, &err);
  ASSERT_NE(file, nullptr);
  const Emif_Design *design = emif_FindDesignByName(file->dictionary, "Esig_SignatureNode", nullptr);
  ASSERT_NE(design, nullptr);
  // The node is read raw through the design stored in the file's own dictionary, which shows what
  // was stored before the signature reader makes anything of it.
  void *node = ehfa_ObjectRead(file, ":training:forest", nullptr, EHFA_PATH_PEEK, nullptr, design, &err);
  ASSERT_NE(node, nullptr) << Chain(err);
  auto *bytes = static_cast<uint8_t *>(node);
  // The design gives each item's offset within the node. An array item begins with its count, so
  // reading an int32_t there is enough to see that it is empty.
  for (const char *item : {"statdata", "histdata", "bindata"})
    EXPECT_EQ(*reinterpret_cast<int32_t *>(bytes + emif_DesignItemOffset(design, item)), 0) << item;
  EXPECT_EQ(*reinterpret_cast<void **>(bytes + emif_DesignItemOffset(design, "covdata")), nullptr);
  EXPECT_EQ(*reinterpret_cast<double *>(bytes + emif_DesignItemOffset(design, "pixcount")), 0.0);
  // The node is freed by its design, which belongs to the file's dictionary, so this has to come
  // before the file is closed.
  emif_ObjectFree(design, node);
  ehfa_FileClose(file, nullptr);
}

TEST_F(EsigFileTest, RewritingReplacesTheSet) {
  ASSERT_EQ(Write(&err), 0) << Chain(err);
  // Two of the three, the AOIs and pair of the last removed, a signature renamed.
  Esig_Signature *dropped = SignatureOf(set, 1);
  // Taking a signature out of the list does not delete it or lower sigcount; both are done by hand
  // below. After this the former third signature is at index 1, which is why urban is fetched from
  // there.
  ASSERT_TRUE(edlm_Delete(set->signatures, 1, nullptr));
  esig_SignatureDelete(dropped, nullptr);
  set->sigcount = 2;
  Esig_Signature *urban = SignatureOf(set, 1);
  eaoi_AreaOfInterestDelete(urban->imageAoi, nullptr);
  urban->imageAoi = nullptr;
  esig_SignatureSetName(SignatureOf(set, 0), "lake");
  ASSERT_EQ(Write(&err), 0) << Chain(err);
  ASSERT_NE(Read(), nullptr) << Chain(err);
  ASSERT_EQ(read->sigcount, 2);
  ExpectSignatureEq(SignatureOf(set, 0), SignatureOf(read, 0));
  ExpectSignatureEq(SignatureOf(set, 1), SignatureOf(read, 1));
  EXPECT_EQ(SignatureOf(read, 1)->imageAoi, nullptr);
  Ehfa_File *file = ehfa_FileOpen(path.c_str(), "rb", init, nullptr);
  // One node for each way of disappearing: water was renamed to lake, forest was dropped, and
  // urban lost its image area. If the rewrite only added nodes, all three would still be found.
  for (const char *gone : {":training:water", ":training:forest", ":training:urban:Image_Space_AOI"})
    EXPECT_EQ(ehfa_EntryPeek(file, EHFA_PATH_PEEK, gone, nullptr), nullptr) << gone;
  ehfa_FileClose(file, nullptr);
}

// Limits held in a matrix with room for more than the bands' three columns (as
// esig_SignatureSetLimits keeps one) are the bands' limits all the same: the set is written with
// them and reads back, the limits as the bands x 3 they hold.
TEST_F(EsigFileTest, LimitsHeldInALargerMatrixReadBack) {
  // One row too many, one column too many, and both at once: 4 x 3, 3 x 4 and 5 x 5.
  const struct {
    int32_t rows, columns;
  } shapes[] = {{kBands + 1, 3}, {kBands, 4}, {kBands + 2, 5}};
  for (const auto &shape : shapes) {
    SCOPED_TRACE(testing::Message() << shape.rows << " x " << shape.columns);
    Esig_Signature *forest = SignatureOf(set, 1);
    egda_BaseDataDelete(forest->limits, nullptr);
    forest->limits = egda_BaseDataCreate(shape.rows, shape.columns, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
    // Fills the matrix with 99 first, so that a cell from outside the bands' three columns is
    // recognised if it turns up among the limits read back.
    egda_BaseDataSetScalar(forest->limits, 99, 0, 0, nullptr);
    // Band 2 is marked unused but has limits 6 and 60. They are expected back as well: the file
    // keeps the numbers whether the band is used or not.
    const int32_t use[kBands] = {1, 1, 0};
    const double low[kBands] = {4, 5, 6}, high[kBands] = {40, 50, 60};
    esig_SignatureSetLimits(forest, use, low, high);
    ASSERT_EQ(forest->limits->rows, shape.rows); // kept
    ASSERT_EQ(Write(&err), 0) << Chain(err);
    ASSERT_NE(Read(), nullptr) << Chain(err);
    const Egda_BaseData *limits = SignatureOf(read, 1)->limits;
    ASSERT_NE(limits, nullptr);
    ASSERT_EQ(limits->rows, kBands);
    ASSERT_EQ(limits->columns, 3);
    for (int32_t b = 0; b < kBands; ++b) {
      EXPECT_EQ(lw::At<double>(*limits, b, 0), use[b]);
      EXPECT_EQ(lw::At<double>(*limits, b, 1), low[b]);
      EXPECT_EQ(lw::At<double>(*limits, b, 2), high[b]);
    }
    for (int32_t i : {0, 2}) ExpectSignatureEq(SignatureOf(set, i), SignatureOf(read, i));
  }
}

TEST_F(EsigFileTest, RefusesNamesThatAddressOtherNodes) {
  ASSERT_EQ(Write(&err), 0);
  // Keeps the whole file as text. Each refusal below must leave it exactly so, which means the
  // names are checked before anything is written.
  const std::string before = ReadText(path);
  // The longest name has 63 characters and the next one 64. The message for the latter shows the
  // first 63 and then three dots.
  const std::string longest(ESIG_NAME_MAX, 'n'), tooLong = longest + "x";
  const std::string tooLongMessage = "The signature name \"" + longest + "...\" is longer than 63 characters";
  struct Case {
    const char *what;
    const char *name;
    const char *message;
  } cases[] = {{"duplicate", "water", "Two signatures are named \"water\""},
               {"colon", "a:b", "The signature name \"a:b\" holds \":\""},
               {"empty", "", "Signature 2 has no name"},
               {"longer than a signature holds", tooLong.c_str(), tooLongMessage.c_str()}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The name is put into the field by hand, past esig_SignatureSetName. The new string has to
    // come from emsc_HeapMalloc, because the next round frees it with emsc_HeapFree. Signature 0
    // is still "water", which makes the first case a duplicate; messages count from 1, so index 1
    // is signature 2.
    emsc_HeapFree(SignatureOf(set, 1)->name);
    SignatureOf(set, 1)->name = static_cast<char *>(emsc_HeapMalloc(std::strlen(c.name) + 1));
    std::strcpy(SignatureOf(set, 1)->name, c.name);
    EXPECT_EQ(Write(&err), -1);
    EXPECT_TRUE(Reported(err, "esig_SignatureArrayWrite", 7, c.message)) << Chain(err);
    EXPECT_EQ(ReadText(path), before);
  }
  // The longest name a signature holds is written and read back.
  esig_SignatureSetName(SignatureOf(set, 1), longest.c_str());
  ASSERT_EQ(Write(&err), 0) << Chain(err);
  ASSERT_NE(Read(), nullptr) << Chain(err);
  EXPECT_STREQ(SignatureOf(read, 1)->name, longest.c_str());

  // A node of a longer name (a file written elsewhere) is refused, not read as an unnamed signature.
  Ehfa_File *file = ehfa_FileOpen(path.c_str(), "r+b", init, &err);
  ASSERT_NE(file, nullptr) << Chain(err);
  ASSERT_NE(ehfa_EntryWrite(file, (":training:" + longest).c_str(), tooLong.c_str(), nullptr, EHFA_OVERWRITE, &err),
            nullptr)
      << Chain(err);
  ehfa_FileClose(file, &err);
  ASSERT_EQ(Read(), nullptr);
  // The reports form a chain: the top one is from esig_SignatureArrayRead and the one below it,
  // reached by next, says what was wrong with the node.
  EXPECT_TRUE(Reported(err.get()->next, "esig_SignatureArrayReadTaviron", 4,
                       "The name of signature 2 of :training is longer than 63 characters"))
      << Chain(err);
}

TEST_F(EsigFileTest, DamagedNodesAreRefused) {
  ASSERT_EQ(Write(&err), 0);
  // Rewrites water's node with a count changed by `change`.
  auto rewrite = [&](const char *item, int32_t value) {
    Ehfa_File *file = ehfa_FileOpen(path.c_str(), "r+b", init, &err);
    ASSERT_NE(file, nullptr);
    const Emif_Design *design = emif_FindDesignByName(file->dictionary, "Esig_SignatureNode", nullptr);
    void *node = ehfa_ObjectRead(file, ":training:water", nullptr, EHFA_PATH_PEEK, nullptr, design, &err);
    ASSERT_NE(node, nullptr);
    // count refers straight into the node's bytes, so setting it changes what is written next
    // while the arrays behind it stay as they were read.
    int32_t &count = *reinterpret_cast<int32_t *>(static_cast<uint8_t *>(node) + emif_DesignItemOffset(design, item));
    const int32_t kept = count;
    count = value;
    EXPECT_NE(ehfa_ObjectWrite(file, ":training:water", nullptr, nullptr, EHFA_OVERWRITE, node, design, &err), nullptr);
    // The true count goes back before the free, so that the node is released with the count it was
    // read with.
    count = kept;
    emif_ObjectFree(design, node);
    ehfa_FileClose(file, nullptr);
  };
  // Leaves 2 bin functions beside 3 histograms. The mismatch is found two levels down, and each
  // level adds its report: code 1 at the bottom, then 6, then 3 on top.
  rewrite("bindata", kBands - 1);
  EXPECT_EQ(Read(), nullptr);
  EXPECT_TRUE(Reported(err, "esig_SignatureArrayRead", 3)) << Chain(err);
  const Eerr_ErrorReport *below = err.get()->next;
  EXPECT_TRUE(Reported(below, "esig_SignatureArrayReadTaviron", 6,
                       "Error reported from esig_SignatureDesignDataToHistsAndBins"));
  EXPECT_TRUE(Reported(below->next, "esig_SignatureDesignDataToHistAndBins", 1,
                       "Histograms and BinFunctions do not match"));

  // Writes the set afresh, so that the next damage is the only one in the file.
  ASSERT_EQ(Write(&err), 0);
  rewrite("statdata", kBands - 1);
  EXPECT_EQ(Read(), nullptr);
  EXPECT_TRUE(Reported(err.get()->next, "esig_SignatureArrayReadTaviron", 5)) << Chain(err);

  // A set name the file does not have fails in the same function as the damage, but with code 1.
  EXPECT_EQ(Read("other"), nullptr);
  EXPECT_TRUE(Reported(err.get()->next, "esig_SignatureArrayReadTaviron", 1)) << Chain(err);
}

// An area or pair node that is there but does not read fails the read: the set never comes back
// without a part its file holds.
TEST_F(EsigFileTest, DamagedAreasAndPairsAreRefused) {
  // These are the three child nodes that only "urban" has. Each round writes the whole set again
  // first, which replaces the foreign node left by the round before.
  for (const char *node : {ESIG_IMAGE_AOI_NODE, ESIG_FEATURE_AOI_NODE, EFSP_PAIR_NODE}) {
    SCOPED_TRACE(node);
    ASSERT_EQ(Write(&err), 0) << Chain(err);
    // The node is replaced by a record of another design under the same name.
    Ehfa_File *file = ehfa_FileOpen(path.c_str(), "r+b", init, &err);
    ASSERT_NE(file, nullptr);
    // The seek makes the node the current entry, and the delete below takes out whatever entry is
    // current. The node has to be gone before the foreign one is added under the same name.
    ASSERT_NE(ehfa_EntrySeek(file, EHFA_PATH, (std::string(":training:urban:") + node).c_str(), &err),
              nullptr);
    ASSERT_EQ(ehfa_EntryDelete(file, &err), 0) << Chain(err);
    const Emif_Design *design = emif_FindDesignByName(file->dictionary, "Esig_SignatureLayerInfo", nullptr);
    ASSERT_NE(design, nullptr);
    // The content is all zero and of no matter: it is the record's design that does not fit the
    // node's name.
    const Esig_SignatureLayerInfo foreign{};
    ASSERT_NE(
        ehfa_ObjectWrite(file, ":training:urban", node, nullptr, EHFA_LAST_CHILD, &foreign, design, &err),
        nullptr)
        << Chain(err);
    ehfa_FileClose(file, &err);
    EXPECT_EQ(Read(), nullptr);
    EXPECT_TRUE(Reported(err, "esig_SignatureArrayRead", 3)) << Chain(err);
    EXPECT_TRUE(Reported(err.get()->next, "esig_SignatureArrayReadTaviron", 7)) << Chain(err);
  }
  // Read without a toolkit record, the pair still comes back.
  ASSERT_EQ(Write(&err), 0) << Chain(err);
  esig_SignatureArrayDelete(read, nullptr);
  // Null is passed both for the read-only flag and for the toolkit record; neither may be needed
  // to get the areas and the pair.
  read = esig_SignatureArrayRead(path.c_str(), "training", nullptr, nullptr, &err);
  ASSERT_NE(read, nullptr) << Chain(err);
  ExpectSignatureEq(SignatureOf(set, 2), SignatureOf(read, 2));
}

// A set the reader would refuse is refused by the writer, before the file is touched: limits
// that are not one f64 row of three per band, statistics of another band count than the set's, a
// covariance that is not bands by bands and histogram counts that are not f64 were written with
// success, and the set then no longer read at all.
TEST_F(EsigFileTest, ContentsTheReaderRefusesAreNotWritten) {
  ASSERT_EQ(Write(&err), 0) << Chain(err);
  const std::string before = ReadText(path);
  const auto matrix = [](int32_t rows, int32_t columns, int32_t type) {
    return egda_BaseDataCreate(rows, columns, type, EGDA_MATRIX, nullptr, nullptr);
  };
  const auto statistics = [](int32_t bands) {
    // Makes statistics with a chosen band count, so a case can go one below or one above the set's
    // three.
    Esta_AllStatsStack *stats = esta_AllStatsStackCreate(bands, 0, nullptr, nullptr);
    esta_AllStatsStackInit(stats, nullptr);
    return stats;
  };
  const struct {
    const char *what;
    std::function<void(Esig_Signature *)> change;
    const char *message;
  } cases[] = {
      {"limits of fewer bands", [&](Esig_Signature *s) { s->limits = matrix(kBands - 1, 3, EGDA_TYPE_F64); },
       "The limits of signature \"water\" are not 3 rows of 3 f64 values"},
      {"limits of f32", [&](Esig_Signature *s) { s->limits = matrix(kBands, 3, EGDA_TYPE_F32); },
       "The limits of signature \"water\" are not 3 rows of 3 f64 values"},
      {"statistics of fewer bands", [&](Esig_Signature *s) { s->stats = statistics(kBands - 1); },
       "The statistics of signature \"water\" are of 2 bands, the set's of 3"},
      {"statistics of more bands", [&](Esig_Signature *s) { s->stats = statistics(kBands + 1); },
       "The statistics of signature \"water\" are of 4 bands, the set's of 3"},
      {"a covariance of fewer bands",
       [&](Esig_Signature *s) {
         // The band count is right here, so that the covariance's 2 x 2 shape is what gets
         // refused.
         s->stats = statistics(kBands);
         egda_BaseDataDelete(s->stats->covariance, nullptr);
         s->stats->covariance = matrix(kBands - 1, kBands - 1, EGDA_TYPE_F64);
       },
       "The covariance of signature \"water\" is not 3 by 3 f64 values"},
      {"a histogram of u32 counts",
       [&](Esig_Signature *s) {
         GiveStatistics(s, 123, 0, true);
         // histdata is a struct inside the histogram, not a pointer, so it cannot simply be
         // replaced. Its contents are freed and the new matrix's header is copied over it. After
         // that only the emptied shell of whole is freed: deleting it as a matrix would free the
         // data that counts now holds.
         Egda_BaseData &counts = s->stats->bands[1].histogram->histdata;
         Egda_BaseData *whole = egda_BaseDataCreate(counts.rows, counts.columns, EGDA_TYPE_U32, EGDA_TABLE, nullptr, nullptr);
         lw::FreeContents(&counts);
         counts = *whole;
         emsc_HeapFree(whole);
       },
       "The histogram of band 2 of signature \"water\" is not an f64 count per bin"},
  };
  Esig_Signature *water = SignatureOf(set, 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Takes the signature's own limits and statistics out for the time of the case, so that what
    // change puts in is all there is of either. Without this the new matrices would overwrite the
    // old pointers and leak them.
    Egda_BaseData *limits = std::exchange(water->limits, nullptr);
    Esta_AllStatsStack *stats = std::exchange(water->stats, nullptr);
    c.change(water);
    EXPECT_EQ(Write(&err), -1);
    EXPECT_TRUE(Reported(err, "esig_SignatureArrayWrite", 7, c.message)) << Chain(err);
    // Compared inside EXPECT_TRUE so that a difference prints this short text and not the contents
    // of both files.
    EXPECT_TRUE(ReadText(path) == before) << "the file changed";
    // What the case made is deleted and the kept limits go back; a case that left the field null
    // has nothing to delete. The statistics are treated in the same way below.
    if (water->limits != nullptr) egda_BaseDataDelete(std::exchange(water->limits, limits), nullptr);
    else water->limits = limits;
    if (water->stats != nullptr) esta_AllStatsStackDelete(std::exchange(water->stats, stats), nullptr);
    else water->stats = stats;
  }
  // The file still holds the set from the first write, and the restored water must equal the one
  // in it.
  ASSERT_NE(Read(), nullptr) << Chain(err);
  for (int32_t i = 0; i < 3; ++i) ExpectSignatureEq(SignatureOf(set, i), SignatureOf(read, i));
}

TEST_F(EsigFileTest, NodesOfOtherKindsAreNotWrittenOver) {
  // A set written under the name of a node that holds something else must leave it as it was.
  const std::string image = dir / "scene.img";
  Eimg_Layer *layer = eimg_LayerCreate((image + "(:Layer_1)").c_str(), EIMG_THEMATIC, EGDA_TYPE_U8, 8, 8, init, &err, 0);
  ASSERT_NE(layer, nullptr) << Chain(err);
  eimg_LayerClose(layer, nullptr);
  // Opens the file if it is already there and creates it otherwise, so the area is added beside
  // whatever it may hold.
  Ehfa_File *file = ehfa_FileOpen(path.c_str(), "r+b", init, nullptr);
  if (!file) file = ehfa_FileCreate(path.c_str(), init, &err);
  ASSERT_NE(file, nullptr) << Chain(err);
  Eaoi_AreaOfInterest *area = RasterArea(dir / "classes.img(:Layer_1)");
  ASSERT_EQ(eaoi_WriteAoiToHfaFile(file, ":", EAOI_DEFAULT_NODE, area, &err), 0) << Chain(err);
  ehfa_FileClose(file, &err);
  // The set is written once under the name of an image layer and once under that of an area of
  // interest. Both are refused with code 5, and the file's text has to be the same as before.
  const struct {
    std::string file, node;
  } cases[] = {{image, "Layer_1"}, {path, EAOI_DEFAULT_NODE}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.node);
    const std::string before = ReadText(c.file);
    EXPECT_EQ(esig_SignatureArrayWrite(c.file.c_str(), c.node.c_str(), set, init, &err), -1);
    EXPECT_TRUE(Reported(err, "esig_SignatureArrayWrite", 5)) << Chain(err);
    EXPECT_EQ(ReadText(c.file), before);
  }
  // Equal text was checked above; here the layer and the area are also opened through their own
  // readers.
  layer = eimg_LayerOpen((image + "(:Layer_1)").c_str(), init, &err, 0);
  EXPECT_NE(layer, nullptr) << Chain(err);
  eimg_LayerClose(layer, nullptr);
  file = ehfa_FileOpen(path.c_str(), "rb", init, &err);
  ASSERT_NE(file, nullptr) << Chain(err);
  Eaoi_AreaOfInterest *stored = eaoi_ReadAoiFromHfaFile(file, ":", EAOI_DEFAULT_NODE, &err);
  ehfa_FileClose(file, nullptr);
  ExpectAreaEq(area, stored);
  eaoi_AreaOfInterestDelete(stored, nullptr);
  eaoi_AreaOfInterestDelete(area, nullptr);
  // A set of its own name beside them is written and read as ever.
  ASSERT_EQ(Write(&err), 0) << Chain(err);
  ASSERT_NE(Read(), nullptr) << Chain(err);
}

TEST_F(EsigFileTest, AreasWithoutMembersReadAsNone) {
  // An area that lost its members, written by the set writer or stored so by an earlier one,
  // must not make the whole set unreadable.
  Esig_Signature *urban = SignatureOf(set, 2);
  // slot points at the signature's field, so the same steps serve the image area and the
  // feature-space area.
  for (Eaoi_AreaOfInterest **slot : {&urban->imageAoi, &urban->featureAoi}) {
    SCOPED_TRACE(slot == &urban->imageAoi ? "image area" : "feature-space area");
    // The real area is set aside and put back at the end of the round. In between, the field holds
    // an empty area for the write and then null for the comparison, because null is what the
    // reader should return for it.
    Eaoi_AreaOfInterest *kept = *slot;
    *slot = eaoi_AreaOfInterestCreate(EAOI_UNION, nullptr);
    ASSERT_EQ(Write(&err), 0) << Chain(err);
    eaoi_AreaOfInterestDelete(*slot, nullptr);
    *slot = nullptr;
    ASSERT_NE(Read(), nullptr) << Chain(err);
    ExpectSignatureEq(urban, SignatureOf(read, 2));
    *slot = kept;
  }
  ASSERT_EQ(Write(&err), 0) << Chain(err);
  Ehfa_File *file = ehfa_FileOpen(path.c_str(), "r+b", init, &err);
  ASSERT_NE(file, nullptr) << Chain(err);
  Eaoi_AreaOfInterest *empty = eaoi_AreaOfInterestCreate(EAOI_INTERSECTION, nullptr);
  // Stores an empty area straight into the node, past the set writer, so that the reader is tested
  // on its own. The feature-space area beside it has to come back unharmed.
  ASSERT_EQ(eaoi_WriteAoiToHfaFile(file, ":training:urban", ESIG_IMAGE_AOI_NODE, empty, &err), 0) << Chain(err);
  eaoi_AreaOfInterestDelete(empty, nullptr);
  ehfa_FileClose(file, &err);
  ASSERT_NE(Read(), nullptr) << Chain(err);
  EXPECT_EQ(SignatureOf(read, 2)->imageAoi, nullptr);
  ExpectAreaEq(urban->featureAoi, SignatureOf(read, 2)->featureAoi);
}

TEST_F(EsigFileTest, NodesOfAnotherLayoutReadItemByItem) {
  // A file written elsewhere: designs of the same names with fewer items.
  Ehfa_File *file = ehfa_FileCreate(path.c_str(), init, &err);
  ASSERT_NE(file, nullptr);
  const Emif_Design *setDesign = emif_DesignCreate(file->dictionary, "Esig_SignatureArrayNode", &err, EMIF_TYPE_S32,
                                                   "sigcount", EMIF_TYPE_S32, "bandcount", 0);
  const Emif_Design *nodeDesign = emif_DesignCreate(file->dictionary, "Esig_SignatureNode", &err, EMIF_TYPE_S32,
                                                    "value", EMIF_TYPE_S32, "order", 0);
  ASSERT_TRUE(setDesign && nodeDesign) << Chain(err);
  // Each design is two s32 items in a row, so a plain array of two int32_t has the record's
  // layout. counts is sigcount 1 and bandcount 0, and numbers is value 7 and order 9.
  const int32_t counts[] = {1, 0}, numbers[] = {7, 9};
  // The set's node comes first because the signature's node is made below it, as ":training:old".
  // The signature's name is that of its node, not an item in the record.
  ASSERT_NE(ehfa_ObjectWrite(file, ":", "training", nullptr, EHFA_LAST_CHILD, counts, setDesign, &err), nullptr);
  ASSERT_NE(ehfa_ObjectWrite(file, ":training", "old", nullptr, EHFA_LAST_CHILD, numbers, nodeDesign, &err), nullptr);
  ehfa_FileClose(file, &err);
  ASSERT_NE(Read(), nullptr) << Chain(err);
  ASSERT_EQ(read->sigcount, 1);
  EXPECT_STREQ(SignatureOf(read, 0)->name, "old");
  EXPECT_EQ(SignatureOf(read, 0)->value, 7);
  EXPECT_EQ(SignatureOf(read, 0)->order, 9);
  EXPECT_EQ(SignatureOf(read, 0)->stats, nullptr);
}

TEST_F(EsigFileTest, AReadOnlyFileReadsWithTheFlag) {
  ASSERT_EQ(Write(&err), 0);
  // Root opens any file for writing: the reader runs as an ordinary user.
  const int result = RunAsOrdinaryUser(
      [&]() -> int {
        // Each way to fail has its own number: 1 when the mode could not be changed, 2 when the
        // read failed, 3 when the flag or the count is wrong. Mode 0444 lets everyone read and
        // nobody write.
        if (chmod(path.c_str(), 0444) != 0) return 1;
        if (!Read()) return 2;
        return readOnly == 1 && read->sigcount == 3 ? 0 : 3;
      },
      std::chrono::seconds(60), {dir.str(), path});
  // Where the user cannot be changed the test is skipped: run as root, the file would open for
  // writing and the flag would tell nothing.
  if (result == kCannotDrop) GTEST_SKIP() << "cannot run as an ordinary user";
  EXPECT_EQ(result, 0);
}

TEST_F(EsigFileTest, AKilledWriteLeavesTheOldSetOrTheNew) {
  // The other set: two signatures, renamed.
  Esig_SignatureArray *two = esig_SignatureArrayCreate("scene.img", 2, kBands, nullptr);
  esig_SignatureCopy(SignatureOf(set, 0), SignatureOf(two, 0), nullptr);
  esig_SignatureCopy(SignatureOf(set, 2), SignatureOf(two, 1), nullptr);
  esig_SignatureSetName(SignatureOf(two, 0), "lake");
  ASSERT_EQ(Write(&err), 0);
  // The seed is fixed, so the delays are the same in each run; where in a write they fall still
  // depends on the machine.
  std::mt19937 random(11);
  int32_t rewritten = 0;
  // Twenty kills at random moments; on a slow machine, where no write may end within them, more
  // follow, each later than the last, until one write has been committed before its kill.
  for (int32_t trial = 0; trial < 20 || (rewritten == 0 && trial < 30); ++trial) {
    // The first twenty trials add nothing to the random delay of under 40 ms. From then on the
    // added time doubles: 40 ms at trial 20, 80 ms at 21, and 20.48 s at trial 29, the last.
    const auto later = trial < 20 ? std::chrono::microseconds(0) : std::chrono::microseconds(40000LL << (trial - 20));
    const std::string said = RunAndKill(
        [&](const ChildMessages &messages, auto end) {
          // The child writes the two sets in turn, beginning with two. As the file starts out with
          // set, its first finished write already changes what is found.
          messages.Say("ready");
          for (int32_t generation = 0; std::chrono::steady_clock::now() < end; ++generation)
            if (esig_SignatureArrayWrite(path.c_str(), "training", generation % 2 ? set : two, init, nullptr) != 0)
              _exit(1);
        },
        std::chrono::microseconds(random() % 40000) + later);
    ASSERT_TRUE(said.empty() || said[0] != '!') << said;
    ASSERT_NE(Read(), nullptr) << Chain(err);
    const Esig_SignatureArray *expected = read->sigcount == 2 ? two : set;
    ASSERT_EQ(read->sigcount, expected->sigcount);
    for (int32_t i = 0; i < expected->sigcount; ++i) ExpectSignatureEq(SignatureOf(expected, i), SignatureOf(read, i));
    // The file began with set, so finding two proves that a child's write was completed. Without
    // one such case the test would only have shown that the old set survives.
    rewritten += read->sigcount == 2;
  }
  EXPECT_GT(rewritten, 0) << "no write was committed before a kill";
  esig_SignatureArrayDelete(two, nullptr);
}

TEST_F(EsigFileTest, AllocationFailuresLeaveAReport) {
  // Declared outside both lambdas so that the second can delete what the first has read.
  Esig_SignatureArray *made = nullptr;
  ASSERT_EQ(Write(&err), 0);
  ASSERT_NE(Read(), nullptr); // the package's own designs are made once, for the process
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return Write(e) == 0; });
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (made = esig_SignatureArrayRead(path.c_str(), "training", nullptr, init, e)); },
      [&] { esig_SignatureArrayDelete(made, nullptr); });
}

} // namespace

// A write that fails leaves no file where there was none before: neither the file nor a journal.
TEST_F(EsigFileTest, AFailedWriteIntoANewFileLeavesNoFile) {
  ASSERT_EQ(Write(&err), 0); // the package's own designs are made once, for the process
  // Write takes its file from this member, so from here on it goes to a file that does not exist
  // yet.
  path = dir / "new.sig";
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        // A write that succeeds leaves its file, which the second lambda removes. The checks below
        // are made within the pass, straight after the failure, before that removal could hide a
        // file left behind.
        if (Write(e) == 0) return true;
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
        return false;
      },
      [&] { std::filesystem::remove(path); });
}
